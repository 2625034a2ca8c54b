/*
 * Runs the gallery window. OnInitDialog has each section's creator build its controls, and
 * DrawBackground paints the titles, the light band behind the radios and the open menu preview.
 * OnCommand sends button ids to message boxes, the menu, the tabs or a plain click report. The
 * first WM_PAINT starts a one-shot timer; when it fires, the window reports "ready", then either
 * saves a screenshot and closes or posts the start box. Every event goes to standard output
 * through Report, and Run turns a failed screenshot into exit code 1.
 */
#include "GalleryWindow.h"

#include <gdk/gdk.h>

#include <cstdio>

#include "platform/ui/Timers.h"

namespace ld::gallery {

namespace {

// Posted to open a message box outside the call stack of the button that asked for it (wParam: kind).
constexpr uint32_t kOpenBoxMessage = WM_USER + 300;
// Fires once after the first paint, when the child windows have painted too.
constexpr uint32_t kReadyTimer = 1;
constexpr uint32_t kReadyDelayMs = 400;

constexpr int kTitleHeight = 20;
// The band wraps the radio row, which spans x 20 to 376 and y 386 to 406, with a few pixels to
// spare.
constexpr CRect kRadioBand{14, 383, 380, 409};

struct SBoxName {
    EBoxKind kind;
    const char* name;
};
// One table serves both directions, so the names ParseBoxKind accepts are the ones BoxKindName
// prints.
constexpr SBoxName kBoxNames[] = {
    {EBoxKind::kPlain, "plain"},
    {EBoxKind::kTwoButtons, "two"},
    {EBoxKind::kCountdown, "countdown"},
    {EBoxKind::kCheck, "check"},
};

// The width of each column, for the rule under a section title.
int ColumnWidth(int x) {
    // The thresholds match the column starts 20, 400 and 740, so the last column's rule ends at
    // 740 + 284 = 1024.
    if (x < 400) return 360;
    if (x < 740) return 320;
    return 284;
}

} // namespace

// On no match, kind is left untouched and false is returned.
bool ParseBoxKind(std::string_view name, EBoxKind& kind) {
    for (const SBoxName& entry : kBoxNames) {
        if (name == entry.name) {
            kind = entry.kind;
            return true;
        }
    }
    return false;
}

const char* BoxKindName(EBoxKind kind) {
    for (const SBoxName& entry : kBoxNames) {
        if (entry.kind == kind) return entry.name;
    }
    return "?";
}

// The flush pushes each line out at once, even when standard output is a pipe and therefore
// buffered.
void Report(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

const std::vector<SSection>& CGalleryWindow::Sections() {
    static const std::vector<SSection> sections = {
        {"图片按钮：正常、悬停、按下、禁用", 20, 58},
        {"文字按钮", 20, 262},
        {"复选框和单选框", 20, 330},
        {"消息框", 20, 420},
        {"菜单（预览中第二项高亮）", 20, 488},
        {"Z 控件：图片按钮、文字按钮、进度条、列表", 400, 58},
        {"下载进度条", 400, 440},
        {"标签、线条和图片", 740, 58},
        {"滚动条（已滚动一部分）", 740, 236},
        {"分页控件", 740, 420},
    };
    return sections;
}

CGalleryWindow::CGalleryWindow() : CSkinWnd("控件一览", kWindowWidth, kWindowHeight) {
    m_titleFont = std::make_unique<CFont>("宋体", 14, 700);
}

CGalleryWindow::~CGalleryWindow() {
    // The controls are child windows of this one: they go before the window does.
    m_imageButtons.clear();
    m_checks.clear();
    m_widgets.reset();
    m_scroll.reset();
    m_pages.reset();
    m_panels.clear();
    Destroy();
}

// DoModal returns only when the dialog ends, for example through EndDialog after a screenshot.
int CGalleryWindow::Run() {
    DoModal();
    return m_shotFailed ? 1 : 0;
}

// The base set-up runs first; centring waits until every section's children exist.
bool CGalleryWindow::OnInitDialog() {
    if (!CSkinWnd::OnInitDialog()) return false;
    CreateButtons();
    CreateChecks();
    CreateBoxButtons();
    CreateMenu();
    CreateWidgets();
    CreateContainers();
    CreatePages();
    CenterWindow();
    return true;
}

void CGalleryWindow::PaintSectionTitles(CDC& dc) {
    for (const SSection& section : Sections()) {
        const CRect rect = MakeRect(section.x, section.y, ColumnWidth(section.x), kTitleHeight);
        dc.DrawText(section.title, rect, *m_titleFont, kTitleColour, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        dc.Line(rect.left, rect.bottom + 1, rect.right, rect.bottom + 1, kPanelBorder);
    }
    // Row and column names of the image-button grid.
    static const char* const kStates[] = {"正常", "悬停", "按下", "禁用"};
    for (int c = 0; c < 4; ++c) {
        dc.DrawText(kStates[c], MakeRect(90 + c * 66, 82, 56, 16), DefaultUiFont(), kDimColour,
                    DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    static const char* const kRows[] = {"刷新", "前进", "后退", "浏览", "关闭"};
    for (int r = 0; r < 5; ++r) {
        dc.DrawText(kRows[r], MakeRect(20, 100 + r * 32, 60, 30), DefaultUiFont(), kTextColour,
                    DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    }
}

void CGalleryWindow::DrawBackground(CDC& dc) {
    CSkinWnd::DrawBackground(dc);
    PaintSectionTitles(dc);
    // Radio buttons draw their text in the DC's default black, as on the light dialogs that use
    // them, so their row sits on a light band to be readable.
    dc.FillRect(kRadioBand, RGB(236, 240, 244));
    dc.FrameRect(kRadioBand, kPanelBorder);
    // Painted last, so the preview sits on top of the background and the titles.
    PaintMenuPreview(dc);
}

bool CGalleryWindow::OnCommand(int id, int code) {
    // Covers ids 2000 to 2003; posting the kind lets OpenBox's modal loop start after this handler
    // has returned.
    if (id >= kBoxButtonBase && id <= kBoxButtonBase + static_cast<int>(EBoxKind::kCheck)) {
        Post(kOpenBoxMessage, id - kBoxButtonBase);
        return true;
    }
    if (id == kMenuButtonId) {
        OpenMenu();
        return true;
    }
    // A tab id counts only while a sheet of that index exists: id 2201 shows page 1 and marks only
    // that tab selected. With no page control or no sheets, tab ids fall through to the click
    // report.
    if (id >= kTabButtonBase && m_pages && id < kTabButtonBase + m_pages->SheetCount()) {
        const int page = id - kTabButtonBase;
        m_pages->SetActivePage(page);
        for (auto& button : m_imageButtons) {
            // Every other button's id falls outside 0 to SheetCount - 1 after the subtraction (a
            // box button gives 2000 - 2200 = -200), so its state is left alone.
            const int tab = button->Id() - kTabButtonBase;
            if (tab >= 0 && tab < m_pages->SheetCount()) button->SetSelected(tab == page);
        }
        Report("page " + std::to_string(page));
        return true;
    }
    // Comes after the specific ranges above, because they also lie above 1000.
    if (id >= 1000) {
        Report("click " + std::to_string(id));
        return true;
    }
    return CSkinWnd::OnCommand(id, code);
}

void CGalleryWindow::OnFirstPaint() {
    m_painted = true;
    // m_painted keeps later paints from restarting the timer.
    SetTimer(Handle(), kReadyTimer, kReadyDelayMs);
}

bool CGalleryWindow::SaveScreenshot() {
    // The window as the X server shows it, its child windows included.
    UpdateWindow();
    // Handles every pending event without blocking, so queued paints reach the screen before the
    // capture.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    const CRect r = GetWindowRect();
    // Copies the screen area under the window's rectangle from the root window; if the copy
    // returns NULL, nothing is saved.
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), r.left, r.top, r.Width(), r.Height());
    if (!shot) return false;
    const bool saved = gdk_pixbuf_save(shot, m_screenshotPath.c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
    return saved;
}

LRESULT CGalleryWindow::WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT: {
        // The base paints before OnFirstPaint, so the timer starts only after the first frame is
        // drawn.
        const LRESULT result = CSkinWnd::WindowProc(message, wParam, lParam);
        if (!m_painted) OnFirstPaint();
        return result;
    }
    case WM_TIMER:
        if (static_cast<uint32_t>(wParam) != kReadyTimer) break;
        // Killing the timer here makes it one-shot.
        KillTimer(Handle(), kReadyTimer);
        {
            const CRect r = GetWindowRect();
            Report("ready " + std::to_string(r.left) + " " + std::to_string(r.top));
        }
        // A screenshot run closes the window and never opens the start box.
        if (!m_screenshotPath.empty()) {
            m_shotFailed = !SaveScreenshot();
            Report((m_shotFailed ? "shot-failed " : "shot ") + m_screenshotPath);
            EndDialog(IDOK);
        } else if (m_hasStartBox) {
            Post(kOpenBoxMessage, static_cast<WPARAM>(m_startBox));
        }
        return 0;
    case kOpenBoxMessage:
        OpenBox(static_cast<EBoxKind>(wParam));
        return 0;
    case WM_VSCROLL:
        if (m_scroll) {
            const int pos = m_scroll->GetPos();
            if (m_scrollLabel) {
                m_scrollLabel->SetText("位置 " + std::to_string(pos) + " / " + std::to_string(m_scroll->Maximum()));
            }
            Report("scroll " + std::to_string(pos));
        }
        return 0;
    default:
        break;
    }
    return CSkinWnd::WindowProc(message, wParam, lParam);
}

} // namespace ld::gallery
