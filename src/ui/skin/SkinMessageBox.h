// The skinned message boxes: CSkinMsgBox, a CSkinWnd that sizes itself to its text, shows an
// optional 48x48 icon from skin 192, an OK button and optionally a Cancel button, and can close
// itself after a countdown shown on one of its buttons; CCheckButtonMsgBox adds a check box
// under the text and names its buttons "是" and "否".
//
// Callers construct a box on the stack, fill it in, run it with DoModal and read the result
// (IDOK or IDCANCEL; closing the box, its close button and Escape give IDCANCEL):
//
//     CSkinMsgBox box(&owner);
//     box.SetText("删除之后将无法恢复，您确定要删除这个游戏吗？");
//     box.SetTwoButtons(true);
//     if (box.DoModal() != IDOK) return;
//
// The sizes come from the text measured in the box font ("宋体", 14 px): ComputeLayout is the
// pure arithmetic and MeasureLayout measures without a display, so tests check both directly;
// the countdown is the small CMsgBoxCountdown state, stepped by a timer once per second.
//
// Thread: the UI thread only (a worker that needs an answer asks the UI thread).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/skin/SkinButtons.h"
#include "ui/skin/SkinWnd.h"

namespace ld {

// Where everything of a message box goes, in client coordinates.
struct CMsgBoxLayout {
    int width = 0;
    int height = 0;
    int textHeight = 0;
    CRect textRect;   // where the text is drawn
    CRect okRect;     // the OK button
    CRect cancelRect; // the Cancel button (placed even when hidden)
};

// The countdown of a box: the seconds left and the button that shows them and gives the result.
class CMsgBoxCountdown {
public:
    // `button` is IDOK or IDCANCEL; 0 seconds means no countdown.
    void Start(int seconds, int button);
    bool IsRunning() const { return m_remaining > 0; }
    int Remaining() const { return m_remaining; }
    int Button() const { return m_button; }
    // The caption of the counting button: "确定[5]" or "取消[5]".
    std::string Caption() const;
    // One second passed. True when the countdown has just reached 0: the box ends with Button().
    bool Tick();

private:
    int m_remaining = 0;
    int m_button = IDOK;
};

class CSkinMsgBox : public CSkinWnd {
public:
    static constexpr int kIconImageId = 192;
    static constexpr int kIconSize = 48;
    static constexpr int kCountdownTimer = 0;
    static constexpr int kMinContentWidth = 200;
    static constexpr COLORREF kTextColour = RGB(255, 255, 255);

    // The icons of skin 192.
    static constexpr int kIconNone = -1;
    static constexpr int kIconQuestion = 0;
    static constexpr int kIconWarning = 1;
    static constexpr int kIconStar = 2;
    static constexpr int kIconGreeting = 3;

    explicit CSkinMsgBox(CWindow* parent = nullptr);

    // Lines are separated by carriage returns and/or line feeds.
    void SetText(std::string_view text) { m_text = text; }
    const std::string& Text() const { return m_text; }
    void SetTwoButtons(bool two) { m_twoButtons = two; }
    bool TwoButtons() const { return m_twoButtons; }
    // kIconNone or 0..3.
    void SetIcon(int icon) { m_icon = icon; }
    int Icon() const { return m_icon; }
    // Closes the box with `button` (IDOK or IDCANCEL) after `seconds`, counting on that button.
    void SetCountdown(int seconds, int button = IDOK);
    int Countdown() const { return m_countdownSeconds; }
    int CountdownButton() const { return m_countdownButton; }
    // The length of one countdown step; one second unless a test or the gallery shortens it.
    void SetCountdownInterval(uint32_t ms) { m_countdownIntervalMs = ms; }
    const CMsgBoxCountdown& CountdownState() const { return m_countdown; }

    CImgButton& OkButton() { return m_okButton; }
    CImgButton& CancelButton() { return m_cancelButton; }

    // The text split into lines at every CR and LF; runs of separators give no empty lines.
    static std::vector<std::string> SplitLines(std::string_view text);
    // The box for lines of the given sizes: content width the widest line but at least 200,
    // width content + 80 (+ 58 with an icon), height text + 100 (148 with an icon and a text
    // lower than the icon), the button row 40 pixels above the bottom.
    static CMsgBoxLayout ComputeLayout(const std::vector<CSize>& lineSizes, bool icon, bool twoButtons);
    // The layout of this box's text measured in the box font (no display needed).
    CMsgBoxLayout MeasureLayout();
    const CMsgBoxLayout& Layout() const { return m_layout; }

    // Stops the countdown and ends the box.
    void EndDialog(int result) override;
    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override;

    static constexpr const char* kDefaultText = "程序错误";

protected:
    bool OnInitDialog() override;
    void DrawBackground(CDC& dc) override;
    // One countdown step: updates the counting button and ends the box at 0.
    void OnCountdownTick();

private:
    const CFont& BoxFont();

    std::string m_text = kDefaultText;
    bool m_twoButtons = false;
    std::unique_ptr<CFont> m_font;
    CImgButton m_okButton;
    CImgButton m_cancelButton;
    int m_countdownSeconds = 0;
    int m_icon = kIconNone;
    int m_countdownButton = IDOK;
    uint32_t m_countdownIntervalMs = 1000;
    CMsgBoxCountdown m_countdown;
    CMsgBoxLayout m_layout;
    std::string m_drawText; // the text with every line break as '\n', as it is drawn
};

class CCheckButtonMsgBox : public CSkinMsgBox {
public:
    static constexpr int kCheckBoxId = 1000;
    static constexpr int kExtraHeight = 16;

    explicit CCheckButtonMsgBox(CWindow* parent = nullptr);

    void SetCheckText(std::string_view text) { m_checkText = text; }
    const std::string& CheckText() const { return m_checkText; }
    // Whether the check box was checked when the box was answered.
    bool IsChecked() const { return m_checked; }
    CCheckBox& CheckBox() { return m_checkBox; }
    // The check box's place in a box whose message-box layout is `height` high: the 16-pixel
    // band the box grows by at its bottom.
    static CRect CheckBoxRect(int height);
    // Records the check box's state, then ends the box (its buttons, Enter, Escape, the close
    // button and a countdown all end it here).
    void EndDialog(int result) override;

protected:
    bool OnInitDialog() override;

private:
    CCheckBox m_checkBox;
    std::string m_checkText = "下次不再提示";
    bool m_checked = false;
};

// Shows a box with the greeting icon and returns IDOK or IDCANCEL.
int ShowSkinMsgBox(std::string_view text, std::string_view caption, bool twoButtons, CWindow* parent = nullptr);

} // namespace ld
