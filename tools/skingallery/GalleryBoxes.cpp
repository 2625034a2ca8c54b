// The message-box and menu sections of the gallery: a button per kind of box, the skinned popup
// menu painted open as a preview, and a button that opens the real one.
#include "GalleryWindow.h"
#include "ui/skin/SkinMessageBox.h"

namespace ld::gallery {

namespace {

constexpr int kBoxRowTop = 446;
constexpr int kMenuTop = 514;
constexpr int kMenuPreviewLeft = 262; // clear of the real menu, which opens under its button

// The entries of the sample menu, as a game's context menu has them.
struct SMenuEntry {
    uint32_t id;
    const char* text;
};
constexpr SMenuEntry kMenuEntries[] = {
    {101, "开始游戏"}, {102, "打开所在文件夹"}, {103, "重命名"}, {104, "删除游戏"}, {105, "属性"},
};

// The centre of a child window in screen coordinates, "-1 -1" when it is not shown.
std::string ScreenCentre(CWindow* window) {
    if (!window || !window->IsCreated() || !window->IsVisible()) return "-1 -1";
    const CRect r = window->GetWindowRect();
    return std::to_string((r.left + r.right) / 2) + " " + std::to_string((r.top + r.bottom) / 2);
}

// Runs the box modally; once it is on the screen, reports where its buttons are, so a test can
// answer it with real clicks: "shown <kind> <ok x y> <cancel x y> <check box x y>".
int RunBox(CSkinMsgBox& box, EBoxKind kind, CWindow* checkBox) {
    struct SWatch {
        CSkinMsgBox* box;
        CWindow* checkBox;
        EBoxKind kind;
    };
    SWatch watch{&box, checkBox, kind};
    const guint source = g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
            auto* w = static_cast<SWatch*>(data);
            if (!w->box->IsCreated() || !w->box->IsVisible()) return G_SOURCE_CONTINUE;
            Report(std::string("shown ") + BoxKindName(w->kind) + " " + ScreenCentre(&w->box->OkButton()) + " " +
                   ScreenCentre(&w->box->CancelButton()) + " " + ScreenCentre(w->checkBox));
            return G_SOURCE_REMOVE;
        },
        &watch);
    const int result = box.DoModal();
    // The watch lives on this stack frame: it must not outlive the call.
    if (GSource* pending = g_main_context_find_source_by_id(nullptr, source)) g_source_destroy(pending);
    return result;
}

} // namespace

void CGalleryWindow::CreateBoxButtons() {
    static const char* const kCaptions[] = {"普通", "两个按钮", "倒计时", "复选框"};
    for (int kind = 0; kind < 4; ++kind) {
        auto button = std::make_unique<CImgButton>();
        button->CreateTextButton(*this, kCaptions[kind], 20 + kind * 90, kBoxRowTop, kBoxButtonBase + kind);
        m_imageButtons.push_back(std::move(button));
    }
}

void CGalleryWindow::CreateMenu() {
    auto button = std::make_unique<CImgButton>();
    button->CreateTextButton(*this, "打开菜单", 20, kMenuTop, kMenuButtonId);
    m_imageButtons.push_back(std::move(button));

    m_menu = std::make_unique<CSkinMenu>();
    m_menu->Create();
    for (const SMenuEntry& entry : kMenuEntries)
        m_menu->AppendMenu(MF_STRING, entry.id, entry.text);
}

void CGalleryWindow::PaintMenuPreview(CDC& dc) {
    if (!m_menu) return;
    const CSize size = m_menu->MenuSize();
    dc.Save();
    dc.Translate(kMenuPreviewLeft, kMenuTop);
    dc.IntersectClip({0, 0, size.cx, size.cy});
    m_menu->PaintMenu(dc, 1);
    dc.Restore();
}

void CGalleryWindow::OpenMenu() {
    if (!m_menu || m_menu->IsTracking()) return;
    // Below the button, as a drop-down opens.
    const CPoint at = ClientToScreen({20, kMenuTop + CImgButton::kTextButtonHeight});
    const uint32_t command = m_menu->TrackPopupMenu(TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN, at.x, at.y, this);
    Report("menu " + std::to_string(command));
}

void CGalleryWindow::OpenBox(EBoxKind kind) {
    std::string line = std::string("box ") + BoxKindName(kind) + " ";
    switch (kind) {
    case EBoxKind::kPlain: {
        CSkinMsgBox box(this);
        box.SetCaption("提示");
        box.SetText("请输入游戏名称！");
        line += std::to_string(RunBox(box, kind, nullptr));
        break;
    }
    case EBoxKind::kTwoButtons: {
        CSkinMsgBox box(this);
        box.SetCaption("提示");
        box.SetText("确定要删除安装包?\r\n删除安装包可以释放磁盘空间,不影响游戏运行.");
        box.SetTwoButtons(true);
        box.SetIcon(CSkinMsgBox::kIconQuestion);
        line += std::to_string(RunBox(box, kind, nullptr));
        break;
    }
    case EBoxKind::kCountdown: {
        CSkinMsgBox box(this);
        box.SetCaption("提示");
        box.SetText("游戏已经下载完成，即将开始安装。");
        box.SetTwoButtons(true);
        box.SetIcon(CSkinMsgBox::kIconGreeting);
        box.SetCountdown(5, IDOK);
        line += std::to_string(RunBox(box, kind, nullptr));
        break;
    }
    case EBoxKind::kCheck: {
        CCheckButtonMsgBox box(this);
        box.SetCaption("提示");
        box.SetText("游戏安装完成,是否保留安装包? ");
        box.SetTwoButtons(true);
        box.SetIcon(CSkinMsgBox::kIconQuestion);
        line += std::to_string(RunBox(box, kind, &box.CheckBox()));
        line += box.IsChecked() ? " checked" : " unchecked";
        break;
    }
    }
    Report(line);
}

} // namespace ld::gallery
