// The gallery window: one skinned window, the size of the main window, that shows every control
// of the skin toolkit in each of its states, so a person can look at the toolkit and tests can
// drive real controls on a real display.
//
// The window reports what happens on standard output, one line per event, so a test that runs
// the program can follow it:
//   ready <x> <y>             the window and its children have painted; x, y: its screen position
//   shown <kind> <ok> <cancel> <check>
//                             a message box is on the screen; each is the screen centre "x y" of
//                             its OK button, Cancel button and check box ("-1 -1" when absent)
//   shot <file>               the screenshot was saved
//   box <kind> <result>       a message box was answered (result IDOK 1 / IDCANCEL 2)
//   menu <command>            the popup menu closed (0: dismissed)
//   list <position>           the z-list was scrolled
//   scroll <position>         the scroll bar window was scrolled
//   page <index>              a tab was chosen
//   click <id>                any other button was clicked
//
// Thread: the UI thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Window.h"
#include "ui/skin/GraphicControl.h"
#include "ui/skin/PageControl.h"
#include "ui/skin/ScrollControl.h"
#include "ui/skin/SkinButtons.h"
#include "ui/skin/SkinMenu.h"
#include "ui/skin/SkinWnd.h"
#include "ui/skin/WinControl.h"
#include "ui/skin/ZWidget.h"
#include "ui/skin/ZWidgets.h"

namespace ld::gallery {

inline constexpr int kWindowWidth = 1040;
inline constexpr int kWindowHeight = 669;

// The colours of the gallery's own drawing.
inline constexpr COLORREF kTitleColour = RGB(120, 190, 255);
inline constexpr COLORREF kTextColour = RGB(220, 220, 220);
inline constexpr COLORREF kDimColour = RGB(140, 150, 160);
inline constexpr COLORREF kPanelColour = RGB(21, 28, 35);
inline constexpr COLORREF kPanelBorder = RGB(40, 70, 100);

// The message boxes the gallery opens.
enum class EBoxKind { kPlain, kTwoButtons, kCountdown, kCheck };
bool ParseBoxKind(std::string_view name, EBoxKind& kind);
const char* BoxKindName(EBoxKind kind);

// Button ids: the message-box buttons are kBoxButtonBase + kind.
inline constexpr int kBoxButtonBase = 2000;
inline constexpr int kMenuButtonId = 2100;
inline constexpr int kTabButtonBase = 2200;

// Writes one event line to standard output and flushes it.
void Report(const std::string& line);

// Where each section sits in the client area.
struct SSection {
    const char* title;
    int x;
    int y;
};

class CGalleryWindow : public CSkinWnd {
public:
    CGalleryWindow();
    ~CGalleryWindow() override;

    // Save the window as a PNG once it has painted, then close.
    void SetScreenshotPath(std::string path) { m_screenshotPath = std::move(path); }
    // Open this message box once the window is up.
    void SetStartBox(EBoxKind kind) {
        m_startBox = kind;
        m_hasStartBox = true;
    }
    // Shows the window and runs it until it is closed; returns 0, or 1 when the screenshot failed.
    int Run();

    // Section titles and their positions (the test reads the layout from here too).
    static const std::vector<SSection>& Sections();

    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override;

protected:
    bool OnInitDialog() override;
    void DrawBackground(CDC& dc) override;
    bool OnCommand(int id, int code) override;

private:
    // Each section is built by its own file.
    void CreateButtons();        // GalleryButtons.cpp
    void CreateChecks();         // GalleryButtons.cpp
    void CreateBoxButtons();     // GalleryBoxes.cpp
    void CreateMenu();           // GalleryBoxes.cpp
    void CreateWidgets();        // GalleryWidgets.cpp
    void CreateContainers();     // GalleryContainers.cpp
    void CreatePages();          // GalleryContainers.cpp
    void OpenBox(EBoxKind kind); // GalleryBoxes.cpp
    void OpenMenu();             // GalleryBoxes.cpp
    void PaintMenuPreview(CDC& dc);
    void PaintSectionTitles(CDC& dc);
    void OnFirstPaint();
    bool SaveScreenshot();

    std::vector<std::unique_ptr<CImgButton>> m_imageButtons;
    std::vector<std::unique_ptr<CCheckButtonBase>> m_checks;
    std::unique_ptr<CZWidgetWindow> m_widgets;
    std::vector<std::unique_ptr<CWinControl>> m_panels;
    std::unique_ptr<CScrollControl> m_scroll;
    CLabelControl* m_scrollLabel = nullptr; // owned by its panel
    std::unique_ptr<CPageControl> m_pages;
    std::unique_ptr<CSkinMenu> m_menu;
    std::unique_ptr<CFont> m_titleFont;

    std::string m_screenshotPath;
    EBoxKind m_startBox = EBoxKind::kPlain;
    bool m_hasStartBox = false;
    bool m_painted = false;
    bool m_shotFailed = false;
};

} // namespace ld::gallery
