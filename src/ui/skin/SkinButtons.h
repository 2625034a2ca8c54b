// The owner-drawn button windows of the skin toolkit: CImgButton (a push button painted from a
// strip of frames, either its own image or the shared text-button face 156 with a caption),
// CCheckBox and CRadioButton (glyphs from the strips 137 and 140 with a text beside them).
//
// Each is a real child window. It keeps the behaviour of the platform buttons the dialogs are
// written against: a press takes the mouse capture and a release over the button clicks it; a
// click notifies the parent with WM_COMMAND (MakeWParam(id, BN_CLICKED), lParam = the button's
// handle); a focused button clicks on Space (push buttons also on Enter) and hands Enter and
// Escape on to its dialog; check boxes and radio buttons check themselves when clicked and
// answer BM_GETCHECK / BM_SETCHECK.
//
// Transparency: a button never erases its background. When it paints, it asks its parent for
// the parent's background under it (RequestParentBackground) into its own back
// buffer, paints itself on top and copies the finished buffer to the screen in one operation.
//
// Every paint operation also works on an in-memory DC without a window (PaintButton), and the
// visual states can be forced (SetHovered, SetPressed, SetSelected, Enable, SetCheck), so tests
// and the gallery show each state without a pointer.
//
// Thread: the UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ui/Surface.h"
#include "platform/ui/Window.h"
#include "ui/skin/ControlEvent.h"
#include "ui/skin/SkinImage.h"

namespace ld {

// Button messages, notifications and styles, with the platform's values.
inline constexpr uint32_t BM_GETCHECK = 0x00F0;
inline constexpr uint32_t BM_SETCHECK = 0x00F1;
inline constexpr int BST_UNCHECKED = 0;
inline constexpr int BST_CHECKED = 1;
inline constexpr int BN_CLICKED = 0;
inline constexpr uint32_t WS_TABSTOP = 0x00010000;
inline constexpr uint32_t WS_DISABLED = 0x08000000;
inline constexpr uint32_t WS_VISIBLE = 0x10000000;
inline constexpr uint32_t WS_CHILD = 0x40000000;
inline constexpr uint32_t BS_AUTOCHECKBOX = 0x0003;
inline constexpr uint32_t BS_AUTORADIOBUTTON = 0x0009;
inline constexpr uint32_t BS_OWNERDRAW = 0x000B;

// The system colours of an embossed (disabled) caption.
inline constexpr COLORREF kBtnHighlightColour = RGB(255, 255, 255);
inline constexpr COLORREF kBtnShadowColour = RGB(160, 160, 160);

// Skin ids of the shared button images.
inline constexpr int kTextButtonFaceId = 156;
inline constexpr int kCheckBoxStripId = 137;
inline constexpr int kRadioStripId = 140;

// What every skinned button window shares: id, style, caption, hover and press tracking, the
// click and its notification, keyboard clicks, and painting over the parent's background.
class CSkinButton : public CWindow, public CControlEvent {
public:
    ~CSkinButton() override;

    int Id() const { return m_id; }
    uint32_t Style() const { return m_style; }
    // The caption (the window text); setting it repaints the button.
    void SetText(std::string_view text);
    const std::string& Text() const { return Title(); }

    bool IsHovered() const { return m_hovered; }
    bool IsPressed() const { return m_pressed; }
    // Force a look (the gallery shows each state this way); each repaints when it changes.
    void SetHovered(bool hovered);
    void SetPressed(bool pressed);

    // Clicks the button as a release over it does: raises OnClick, lets the button react
    // (a check box toggles) and sends WM_COMMAND with BN_CLICKED to the parent.
    void Click();

    // Paints the button into `dc` at the origin, `client` large, on top of what the DC holds.
    virtual void PaintButton(CDC& dc, const CRect& client) = 0;

    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override;
    bool EraseBackground(CDC& dc) override;

protected:
    CSkinButton() = default;
    bool CreateButton(CWindow& parent, std::string_view text, const CRect& rect, int id, uint32_t style);
    // Called by Click before the parent is notified; check boxes and radio buttons change state here.
    virtual void OnClicked() {}
    // Whether Enter clicks the button (push buttons) or goes on to the dialog.
    virtual bool ClicksOnEnter() const { return false; }

private:
    void OnMouseMove();
    void OnButtonUp(CPoint point);
    bool OnKeyDown(uint32_t key);

    int m_id = 0;
    uint32_t m_style = 0;
    bool m_hovered = false;
    bool m_pressed = false;
    bool m_tracking = false; // a press on the button holds the capture until the release
};

class CImgButton : public CSkinButton {
public:
    CImgButton() = default;

    // A button cut from skin image `skinId`: `frames` states across and `rows` looks down; the
    // window is one frame large and draws no text. False when the image is missing (the window
    // is then created empty and draws no face).
    bool CreateImageButton(int skinId, CWindow& parent, int x, int y, int frames, int id, int rows = 1);
    // An 85x27 text button on the shared face 156 with `caption` drawn on it. `style` may hold
    // WS_VISIBLE and WS_DISABLED.
    bool CreateTextButton(CWindow& parent, std::string_view caption, int left, int top, int id,
                          uint32_t style = WS_VISIBLE | WS_TABSTOP);

    // Owner-set looks: text colour (0 = black), hand cursor over the button, the row of the image
    // and the sticky pressed look. Each repaints.
    void SetTextColour(COLORREF colour);
    COLORREF TextColour() const { return m_textColour; }
    void SetHandCursor(bool hand) { m_handCursor = hand; }
    bool HandCursor() const { return m_handCursor; }
    void SetRow(int row);
    int Row() const { return m_row; }
    void SetSelected(bool selected);
    bool IsSelected() const { return m_selected; }
    int Frames() const { return m_frames; }
    int Rows() const { return m_rows; }
    bool DrawsText() const { return m_drawsText; }

    // The frame a button shows: 3 disabled, else 2 pressed or selected, else 1 hovered, else 0,
    // limited to the frames the image has.
    static int FaceState(bool disabled, bool pressed, bool selected, bool hovered, int frames);
    int CurrentState() const;

    void PaintButton(CDC& dc, const CRect& client) override;
    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override;

    static constexpr int kTextButtonWidth = 85;
    static constexpr int kTextButtonHeight = 27;

protected:
    bool ClicksOnEnter() const override { return true; }

private:
    const CSkinImage* Face() const;

    std::unique_ptr<CSkinImage> m_image; // null: the shared text-button face
    COLORREF m_textColour = 0;
    int m_frames = 4;
    bool m_selected = false;
    bool m_drawsText = false;
    int m_row = 0;
    int m_rows = 1;
    bool m_handCursor = false;
};

// A check box or radio button: glyph at the left, vertically centred, text 20 pixels in.
class CCheckButtonBase : public CSkinButton {
public:
    bool IsChecked() const { return m_checked; }
    // Checks or unchecks without notifying anybody; repaints when it changes.
    virtual void SetCheck(bool checked);

    // Source x of the glyph in its strip: one glyph across when checked, two more when disabled.
    static int GlyphX(int size, bool checked, bool disabled);

    void PaintButton(CDC& dc, const CRect& client) override;
    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override;

protected:
    CCheckButtonBase(int stripId, int glyphSize) : m_stripId(stripId), m_glyphSize(glyphSize) {}
    virtual COLORREF PaintTextColour() const { return 0; }

private:
    int m_stripId;
    int m_glyphSize;
    bool m_checked = false;
};

class CCheckBox : public CCheckButtonBase {
public:
    CCheckBox() : CCheckButtonBase(kCheckBoxStripId, kGlyphSize) {}
    // A check box at `rect` of `parent`; `style` may hold WS_VISIBLE and WS_DISABLED.
    bool Create(CWindow& parent, std::string_view caption, const CRect& rect, int id,
                uint32_t style = WS_VISIBLE | WS_TABSTOP, COLORREF textColour = 0);
    void SetTextColour(COLORREF colour);
    COLORREF TextColour() const { return m_textColour; }

    static constexpr int kGlyphSize = 13;

protected:
    void OnClicked() override { SetCheck(!IsChecked()); }
    COLORREF PaintTextColour() const override { return m_textColour; }

private:
    COLORREF m_textColour = 0;
};

// Radio buttons with the same parent and group number exclude each other: checking one by a
// click unchecks the others.
class CRadioButton : public CCheckButtonBase {
public:
    CRadioButton();
    ~CRadioButton() override;
    bool Create(CWindow& parent, std::string_view caption, const CRect& rect, int id,
                uint32_t style = WS_VISIBLE | WS_TABSTOP);
    void SetGroup(int group) { m_group = group; }
    int Group() const { return m_group; }

    static constexpr int kGlyphSize = 12;

protected:
    void OnClicked() override;

private:
    int m_group = 0;
};

} // namespace ld
