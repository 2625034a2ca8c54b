// The "关于" form of the help command: the application's title, its version and a copyright line
// on the skinned form background, closed with "确定", the close button or Escape.
//
// Thread: the UI thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/Process.h"
#include "ui/skin/SkinWnd.h"

namespace ld {

class CAboutForm : public CBaseForm {
public:
    static constexpr int kWidth = 340;
    static constexpr int kHeight = 210;
    static constexpr const char* kTitle = "乐途坊";
    static constexpr const char* kCopyright = "Copyright © 2026 乐途坊 LDClient 开发组";

    explicit CAboutForm(CWindow* parent = nullptr);

    CImgButton& OkButton() { return m_ok; }
    // Where the three lines are drawn, in client coordinates.
    static CRect TitleRect() { return MakeRect(0, 48, kWidth, 34); }
    static CRect VersionRect() { return MakeRect(0, 96, kWidth, 20); }
    static CRect CopyrightRect() { return MakeRect(0, 122, kWidth, 20); }

protected:
    bool OnInitDialog() override;
    void PaintOverlay(CDC& dc) override;

private:
    CImgButton m_ok;
    std::unique_ptr<CFont> m_titleFont;
};

// Shows the form modally over `parent`.
void ShowAboutForm(CWindow* parent);

// "软件版本: v" and the program's version as the about form and the main window's footer show it.
std::string SoftwareVersionText();

// The updater check of "在线更新": the program folder's "Update.exe" with "/Check" and the
// configuration's AppVer, the version that the client reports everywhere.
CSpawnRequest UpdaterCheckRequest(const std::string& appVer);
// Starts it without waiting; a missing updater does nothing.
void StartUpdaterCheck(const std::string& appVer);

} // namespace ld
