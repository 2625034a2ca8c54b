// The skinned dialog windows: CSkinWnd (dark gradient background from image 202, the logo 346
// at the top-left corner, the caption text, a drawn close button 335 with a hover look, dragged
// by its top 50 pixels, framed by a black and a grey 1-pixel rectangle) and CBaseForm (the
// bitmap 134 scaled to the form as background, a caption label and an image close button,
// dragged by its top 30 pixels). Message boxes and most small dialogs derive from them.
//
// Both rest on CSkinDialog, the dialog behaviour of this client: a top-level window created
// hidden, OnInitDialog once it exists, a modal run (DoModal) that ends with EndDialog's result,
// WM_COMMAND from the buttons routed to OnCommand (IDOK → OnOK, IDCANCEL → OnCancel), Enter and
// Escape as IDOK and IDCANCEL, and closing the window as IDCANCEL.
//
// Children look transparent over these windows: a button's background request
// (PaintBackgroundFor) is answered from the window's persistent back buffer (CSkinWnd) or from the form bitmap
// (CBaseForm), so the window never repaints itself to serve it.
//
// PaintFrame / PaintForm paint a window into any DC at a given size without a display, as
// WM_PAINT does; tests and the gallery use them.
//
// Thread: the UI thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/ui/Surface.h"
#include "platform/ui/Window.h"
#include "ui/skin/GraphicControl.h"
#include "ui/skin/SkinButtons.h"
#include "ui/skin/SkinImage.h"

namespace ld {

// The window dialogs are centred over when they have no parent of their own (the main window
// registers itself at start). Null: the work area of the screen.
void SetDialogMainWindow(CWindow* window);
CWindow* DialogMainWindow();

class CSkinDialog : public CWindow {
public:
    ~CSkinDialog() override;

    // Creates the top-level window (hidden, owned by the parent) and runs OnInitDialog.
    bool Create();
    // Creates the window when needed, shows it modally and destroys it afterwards. Returns the
    // result given to EndDialog: IDOK, IDCANCEL or a dialog's own code.
    int DoModal();
    // Ends the dialog with `result`: leaves the modal run, or hides a modeless dialog.
    virtual void EndDialog(int result);
    bool IsEnded() const { return m_ended; }
    // The innermost dialog running in DoModal, or null (what a test answers, what an exit closes).
    static CSkinDialog* ActiveModal();
    // Ends every dialog running in DoModal with `result` (the program is ending).
    static void EndAllModal(int result);
    int Result() const { return m_result; }

    CWindow* ParentWindow() const { return m_parentWindow; }
    // Moves the window to the middle of CentringArea(), kept inside the work area.
    void CenterWindow();

    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override;

protected:
    explicit CSkinDialog(CWindow* parent) : m_parentWindow(parent) {}

    // The screen rectangle a dialog centres itself over: its parent's top-level window when that
    // is shown, else the dialog main window when shown, else the work area.
    CRect CentringArea();
    // The rectangle the window is created at (moved by OnInitDialog as each dialog wants).
    virtual CRect InitialRect() const = 0;
    virtual bool OnInitDialog() { return true; }
    // A button's WM_COMMAND; true when handled.
    virtual bool OnCommand(int id, int code);
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }

private:
    CWindow* m_parentWindow;
    bool m_ended = false;
    int m_result = IDCANCEL;
};

class CSkinWnd : public CSkinDialog {
public:
    static constexpr int kBackgroundId = 202;
    static constexpr int kLogoId = 346;
    static constexpr int kCloseId = 335;
    static constexpr int kImageRows = 160; // rows of image 202 used at the top and at the bottom
    static constexpr int kCaptionHeight = 50;
    static constexpr COLORREF kFillColour = RGB(3, 18, 31);
    static constexpr COLORREF kCaptionColour = RGB(255, 255, 255);
    static constexpr COLORREF kOuterBorderColour = RGB(0, 0, 0);
    static constexpr COLORREF kInnerBorderColour = RGB(127, 127, 127);

    CSkinWnd(std::string_view caption, int width, int height, CWindow* parent = nullptr);

    const std::string& Caption() const { return m_caption; }
    // Changes the caption (also the window title) and repaints it.
    void SetCaption(std::string_view caption);
    int InitialWidth() const { return m_initialWidth; }
    int InitialHeight() const { return m_initialHeight; }

    // The close button's rectangle in a client area `clientWidth` wide.
    static CRect CloseButtonRect(int clientWidth);
    // HTCAPTION in the top 50 rows, HTCLIENT below (client coordinates).
    static int HitTestClient(CPoint client);
    bool IsCloseHovered() const { return m_closeHovered; }
    void SetCloseHovered(bool hovered);

    // Paints the whole window into `dc` as `width` x `height`: background, logo, caption, the
    // two border rectangles and the close button. Without the images 202, 346 and 335 only the
    // fill colour is painted.
    void PaintFrame(CDC& dc, int width, int height);

    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override;
    bool EraseBackground(CDC& dc) override;
    void PaintBackgroundFor(CDC& dc, const CRect& screenRect) override;

protected:
    CRect InitialRect() const override { return MakeRect(0, 0, m_initialWidth, m_initialHeight); }
    bool OnInitDialog() override;
    // Draws the caption itself when it returns true; the default draws nothing and returns false.
    virtual bool DrawCaption(CDC& dc) {
        (void)dc;
        return false;
    }
    // The background of the client area; subclasses call the base first and draw their content on top.
    virtual void DrawBackground(CDC& dc);
    // The size being painted (the client size, or the size given to PaintFrame).
    int PaintWidth() const { return m_paintWidth; }
    int PaintHeight() const { return m_paintHeight; }

private:
    void OnNcMouseMove(CPoint screen);

    int m_initialWidth;
    int m_initialHeight;
    bool m_closeHovered = false;
    std::string m_caption;
    int m_paintWidth = 0;
    int m_paintHeight = 0;
};

class CBaseForm : public CSkinDialog {
public:
    static constexpr int kBackgroundId = 134;
    static constexpr int kCloseId = 335;
    static constexpr int kCaptionHeight = 30;
    static constexpr CRect kCaptionRect{12, 7, 100, 27};

    // The form rectangle, usually at the origin: OnInitDialog places it centred over the parent
    // (else the dialog main window, else the work area). The background bitmap is made here.
    CBaseForm(int left, int top, int right, int bottom, CWindow* parent = nullptr);

    CLabelControl& CaptionLabel() { return m_caption; }
    CImgButton& CloseButton() { return m_closeButton; }
    const CRect& FormRect() const { return m_formRect; }
    const CSkinDib* Background() const { return m_background.get(); }

    // Paints the form into `dc` as WM_PAINT does: the background bitmap, then PaintOverlay.
    void PaintForm(CDC& dc, const CRect& paintRect);

    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override;
    bool EraseBackground(CDC& dc) override;
    void PaintBackgroundFor(CDC& dc, const CRect& screenRect) override;

protected:
    CRect InitialRect() const override { return m_formRect; }
    bool OnInitDialog() override;
    // What is painted over the background; the default paints the caption label.
    virtual void PaintOverlay(CDC& dc);

private:
    std::unique_ptr<CSkinDib> m_background;
    CImgButton m_closeButton;
    CLabelControl m_caption;
    CRect m_formRect;
};

} // namespace ld
