#include "ui/mainwindow/AboutForm.h"

#include "app/Config.h"
#include "platform/ChildReaper.h"
#include "platform/FileUtil.h"
#include "platform/Paths.h"

namespace ld {

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kSoftText = RGB(200, 214, 226);

} // namespace

CAboutForm::CAboutForm(CWindow* parent)
    : CBaseForm(0, 0, kWidth, kHeight, parent), m_titleFont(std::make_unique<CFont>("宋体", 24, 700)) {
    SetTitle("关于");
}

bool CAboutForm::OnInitDialog() {
    CBaseForm::OnInitDialog();
    CaptionLabel().SetText("关于");
    m_ok.CreateTextButton(*this, "确定", (kWidth - CImgButton::kTextButtonWidth) / 2, 160, IDOK);
    m_ok.SetFocus();
    return true;
}

void CAboutForm::PaintOverlay(CDC& dc) {
    CBaseForm::PaintOverlay(dc);
    const uint32_t centred = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
    dc.DrawText(kTitle, TitleRect(), *m_titleFont, kWhite, centred);
    dc.DrawText(SoftwareVersionText(), VersionRect(), DefaultUiFont(), kSoftText, centred);
    dc.DrawText(kCopyright, CopyrightRect(), DefaultUiFont(), kSoftText, centred);
}

void ShowAboutForm(CWindow* parent) {
    CAboutForm form(parent);
    form.DoModal();
}

std::string SoftwareVersionText() {
    return "软件版本: v" + ProgramVersionName();
}

CSpawnRequest UpdaterCheckRequest(const std::string& appVer) {
    return {.program = ProgramDir() + "Update.exe", .args = {"/Check", appVer}, .workDir = ProgramDir()};
}

void StartUpdaterCheck(const std::string& appVer) {
    const CSpawnRequest request = UpdaterCheckRequest(appVer);
    // A missing Update.exe does nothing, and no error is shown.
    if (!FileExists(request.program)) return;
    const CSpawnResult result = SpawnProgram(request);
    // Nothing waits for the updater here; only a started child has a pid to reap.
    if (result.ok) ReapChildLater(result.pid);
}

} // namespace ld
