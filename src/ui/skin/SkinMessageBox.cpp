/*
 * Builds the skinned message boxes. At dialog init, MeasureLayout measures each text line in the
 * box font on an off-screen context, ComputeLayout turns those sizes into the window size and the
 * rectangles for the text and buttons, and DrawBackground paints the icon and text at the stored
 * layout. A countdown set before DoModal is started in OnInitDialog and advanced by a timer
 * through WindowProc and OnCountdownTick; at zero the box ends with the counting button's result.
 * EndDialog stops that timer first, and CCheckButtonMsgBox overrides it to record its check box's
 * state, after growing the base layout by a band for that box.
 */
#include "ui/skin/SkinMessageBox.h"

#include <algorithm>

#include "platform/ui/Timers.h"
#include "ui/skin/SkinResources.h"

namespace ld {

namespace {

// A DC over a 1x1 image for measuring text, so a box can be laid out before it has a window
// (and without a display). Made once; UI thread only.
CDC& MeasureDc() {
    static CDC dc;
    // Attaches only on the first call; later calls reuse the same context.
    if (!dc.IsValid()) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        dc.Attach(cairo_create(surface), true);
        cairo_surface_destroy(surface); // the context keeps its own reference
    }
    return dc;
}

// Every CR, LF and CR LF becomes one '\n': the text as the multi-line text output breaks it.
std::string NormaliseBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            // A CR LF pair produces one break: "a\r\nb\rc" becomes "a\nb\nc".
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

// CMsgBoxCountdown

void CMsgBoxCountdown::Start(int seconds, int button) {
    // Negative seconds become 0, which means no countdown (IsRunning is false).
    m_remaining = std::max(seconds, 0);
    // Any value other than IDCANCEL counts as IDOK.
    m_button = button == IDCANCEL ? IDCANCEL : IDOK;
}

std::string CMsgBoxCountdown::Caption() const {
    return std::string(m_button == IDCANCEL ? "取消[" : "确定[") + std::to_string(m_remaining) + "]";
}

bool CMsgBoxCountdown::Tick() {
    // A stopped countdown stays at 0 and never reports finished again, so a late timer message
    // cannot end the box a second time.
    if (m_remaining <= 0) return false;
    --m_remaining;
    // Start(3, ...) then three ticks return false, false, true, leaving 2, 1 and 0 in the caption.
    return m_remaining == 0;
}

// CSkinMsgBox

CSkinMsgBox::CSkinMsgBox(CWindow* parent) : CSkinWnd("", 300, 100, parent) {}

void CSkinMsgBox::SetCountdown(int seconds, int button) {
    // Only stored here: the countdown starts in OnInitDialog, so it must be set before DoModal.
    m_countdownSeconds = std::max(seconds, 0);
    m_countdownButton = button == IDCANCEL ? IDCANCEL : IDOK;
}

std::vector<std::string> CSkinMsgBox::SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // The loop runs up to i == size so the last line is flushed even without a trailing separator:
    // "a\r\n\r\nb" gives {"a", "b"}.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\r' && text[i] != '\n') continue;
        if (i > start) lines.emplace_back(text.substr(start, i - start));
        start = i + 1;
    }
    return lines;
}

CMsgBoxLayout CSkinMsgBox::ComputeLayout(const std::vector<CSize>& lineSizes, bool icon, bool twoButtons) {
    CMsgBoxLayout layout;
    // Lines of 150x14 and 230x14 give content width 230, width 310 and height 128 without an icon.
    int contentWidth = kMinContentWidth;
    for (const CSize& size : lineSizes) {
        contentWidth = std::max(contentWidth, size.cx);
        layout.textHeight += size.cy;
    }
    layout.width = contentWidth + 80;
    layout.height = layout.textHeight + 100;
    int textLeft = 40;
    int textTop = 40;
    if (icon) {
        layout.width += 58;
        textLeft = 98;
        // With an icon and one 14-px line, the height becomes 148 and the text top 40 + 17 = 57,
        // centring the line beside the icon.
        if (layout.textHeight < kIconSize) {
            layout.height = 148;
            textTop = 40 + (kIconSize - layout.textHeight) / 2;
        }
    }
    layout.textRect = {textLeft, textTop, layout.width - 40, layout.height};
    const int buttonTop = layout.height - 40;
    // Two buttons form a pair 180 px wide centred in the box, with Cancel 95 px right of OK; a
    // lone OK is centred on its own width. A width of 280 puts OK at 50 and Cancel at 145.
    const int pairLeft = (layout.width - 180) / 2;
    const int okLeft = twoButtons ? pairLeft : (layout.width - CImgButton::kTextButtonWidth) / 2;
    layout.okRect = MakeRect(okLeft, buttonTop, CImgButton::kTextButtonWidth, CImgButton::kTextButtonHeight);
    // Cancel's place is computed even for one button, because Cancel always exists and may carry
    // the countdown.
    layout.cancelRect = MakeRect(pairLeft + 95, buttonTop, CImgButton::kTextButtonWidth, CImgButton::kTextButtonHeight);
    return layout;
}

const CFont& CSkinMsgBox::BoxFont() {
    // Created on first use and kept for the box's lifetime.
    if (!m_font) m_font = std::make_unique<CFont>("宋体", 14);
    return *m_font;
}

CMsgBoxLayout CSkinMsgBox::MeasureLayout() {
    std::vector<CSize> sizes;
    for (const std::string& line : SplitLines(m_text))
        sizes.push_back(MeasureDc().MeasureText(line, BoxFont()));
    // Only 0..3 mean an icon, kIconNone included among the rest; DrawBackground uses the same
    // test, so layout and painting agree.
    const bool icon = m_icon >= 0 && m_icon <= 3;
    m_layout = ComputeLayout(sizes, icon, m_twoButtons);
    m_drawText = NormaliseBreaks(m_text);
    return m_layout;
}

bool CSkinMsgBox::OnInitDialog() {
    if (!CSkinWnd::OnInitDialog()) return false;
    const CMsgBoxLayout& layout = MeasureLayout();
    // The minimum track size equals the layout, so the box cannot be shrunk below its text.
    SetMinTrackSize(layout.width, layout.height);
    SetSize(layout.width, layout.height);
    m_okButton.CreateTextButton(*this, "确定", layout.okRect.left, layout.okRect.top, IDOK);
    m_cancelButton.CreateTextButton(*this, "取消", layout.cancelRect.left, layout.cancelRect.top, IDCANCEL, WS_TABSTOP);
    // Cancel is created every time but shown only for two buttons.
    if (m_twoButtons) m_cancelButton.Show();
    m_okButton.SetFocus();
    CenterWindow();
    m_countdown.Start(m_countdownSeconds, m_countdownButton);
    if (m_countdown.IsRunning()) {
        // The interval is m_countdownIntervalMs, so each tick is one step of the countdown however
        // long that step is.
        SetTimer(Handle(), kCountdownTimer, m_countdownIntervalMs);
        // A countdown on the Cancel side counts there even when Cancel is hidden.
        CImgButton& counting = m_countdown.Button() == IDCANCEL ? m_cancelButton : m_okButton;
        counting.SetText(m_countdown.Caption());
    }
    return true;
}

void CSkinMsgBox::OnCountdownTick() {
    // A timer that fires with no countdown running is simply stopped.
    if (!m_countdown.IsRunning()) {
        KillTimer(Handle(), kCountdownTimer);
        return;
    }
    const bool finished = m_countdown.Tick();
    CImgButton& counting = m_countdown.Button() == IDCANCEL ? m_cancelButton : m_okButton;
    counting.SetText(m_countdown.Caption());
    // The caption is updated before ending, so the counting button shows 0 as the box closes.
    if (finished) EndDialog(m_countdown.Button());
}

void CSkinMsgBox::EndDialog(int result) {
    // The IsCreated guard lets EndDialog run before the window exists without touching a timer.
    if (IsCreated()) KillTimer(Handle(), kCountdownTimer);
    CSkinWnd::EndDialog(result);
}

void CSkinMsgBox::DrawBackground(CDC& dc) {
    CSkinWnd::DrawBackground(dc);
    if (m_icon >= 0 && m_icon <= 3) {
        // A missing icon image leaves its place empty.
        if (const CSkinDib* icons = CSkinShared::Dib(kIconImageId, true)) {
            // Icons sit side by side in one strip, so icon n is taken from x = n * 48; the
            // greeting icon (3) starts at x 144.
            SkinBlit(dc.Cr(), 40, 40, kIconSize, kIconSize, *icons, m_icon * kIconSize, 0, kIconSize, kIconSize);
        }
    }
    if (!m_drawText.empty()) dc.DrawText(m_drawText, m_layout.textRect, BoxFont(), kTextColour, DT_LEFT);
}

LRESULT CSkinMsgBox::WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
    // Only timer id 0 is handled here; every other message goes to the base window.
    if (message == WM_TIMER && wParam == kCountdownTimer) {
        OnCountdownTick();
        return 0;
    }
    return CSkinWnd::WindowProc(message, wParam, lParam);
}

// CCheckButtonMsgBox

CCheckButtonMsgBox::CCheckButtonMsgBox(CWindow* parent) : CSkinMsgBox(parent) {
    SetTwoButtons(true);
    SetText("游戏安装完成,是否保留安装包? ");
}

CRect CCheckButtonMsgBox::CheckBoxRect(int height) {
    // The band the box grows by, raised a little: at its bottom the text would touch the two frame
    // lines, and a full band higher it would overlap the buttons.
    constexpr int kRaise = 6;
    // For a layout 148 high this gives {16, 142, 200, 158}: the band 148..164 raised by 6.
    return {16, height - kRaise, 200, height + kExtraHeight - kRaise};
}

bool CCheckButtonMsgBox::OnInitDialog() {
    if (!CSkinMsgBox::OnInitDialog()) return false;
    // Reads the layout that the base OnInitDialog has just computed, so this must come after that
    // call.
    const int width = Layout().width;
    const int height = Layout().height;
    SetMinTrackSize(width, height + kExtraHeight);
    SetSize(width, height + kExtraHeight);
    // Centred again because the window grew after the base class had centred it.
    CenterWindow();
    m_checkBox.Create(*this, m_checkText, CheckBoxRect(height), kCheckBoxId, WS_VISIBLE | WS_TABSTOP,
                      RGB(255, 255, 255));
    m_checkBox.SetCheck(true);
    OkButton().SetText("是");
    CancelButton().SetText("否");
    return true;
}

void CCheckButtonMsgBox::EndDialog(int result) {
    // Read before the base ends the box, while the control still exists; if it was never created,
    // m_checked stays false.
    if (m_checkBox.IsCreated()) m_checked = m_checkBox.IsChecked();
    CSkinMsgBox::EndDialog(result);
}

int ShowSkinMsgBox(std::string_view text, std::string_view caption, bool twoButtons, CWindow* parent) {
    CSkinMsgBox box(parent);
    box.SetCaption(caption);
    box.SetText(text);
    box.SetTwoButtons(twoButtons);
    box.SetIcon(CSkinMsgBox::kIconGreeting);
    return box.DoModal();
}

} // namespace ld
