// The z-widgets the client builds its lists and small button rows from: image buttons, text
// buttons, the vertical scroll bar, the progress bar, and the progress bar of the download rows
// (CDownProgress, a graphic control of the container family that draws by the same rule).
//
// Thread: the UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ui/skin/GraphicControl.h"
#include "ui/skin/SkinImage.h"
#include "ui/skin/SkinResources.h"
#include "ui/skin/ZWidget.h"

namespace ld {

class IButtonCallback {
public:
    virtual ~IButtonCallback() = default;
    virtual void OnButton(uint32_t id) = 0;
};

class IScrollBarCallbak {
public:
    virtual ~IScrollBarCallbak() = default;
    virtual void OnScroll(int position, int maximum) = 0;
};

// A button drawn from one frame of an image strip: columns are its states (normal, hover and,
// with three or more columns, pressed), rows its variants (chosen by the row index).
class zImgButton : public zWidget {
public:
    // The owner sets the image (owned), its cut, the rectangle (one frame large), id and callback.
    void SetImage(std::unique_ptr<CSkinDib> image, int columns, int rows = 1);
    const CSkinDib* Image() const { return m_image.get(); }
    void SetRowIndex(int row);
    int RowIndex() const { return m_rowIndex; }
    void SetCallback(IButtonCallback* callback) { m_callback = callback; }
    void SetHandCursor(bool hand) { m_handCursor = hand; }
    bool IsPressed() const { return m_pressed; }
    // The column that Paint draws now.
    int CurrentColumn() const;
    // For showing the states without a pointer (the gallery).
    void SetState(bool hovered, bool pressed);

    void Paint(CDC& dc) override;
    void OnMessage(uint32_t message, WPARAM wParam, LPARAM lParam) override;

private:
    std::unique_ptr<CSkinDib> m_image;
    int m_columns = 1;
    int m_rows = 1;
    int m_rowIndex = 0;
    bool m_pressed = false;
    bool m_handCursor = false;
    IButtonCallback* m_callback = nullptr;
};

// A button with a text: plain (sized to its text, white text) or with the skinned face.
class zTextButton : public zWidget {
public:
    static constexpr uint32_t kFrameOnHover = 0x01;
    static constexpr uint32_t kSkinnedFace = 0x02;
    static constexpr uint32_t kHandCursor = 0x04;
    static constexpr uint32_t kCheckMark = 0x08;
    static constexpr uint32_t kToggle = 0x10;
    static constexpr int kFaceWidth = 85;
    static constexpr int kFaceHeight = 27;

    // Places the button at (left, top), sized by its flags and text.
    void Create(int top, IButtonCallback* callback, std::string_view text, int left, uint32_t flags, uint32_t id);
    // Replaces the text, resizes the button to it and repaints the host window.
    void SetText(std::string_view text);
    const std::string& Text() const { return m_text; }
    uint32_t Flags() const { return m_flags; }
    bool IsChecked() const { return m_checked; }
    void SetChecked(bool checked);
    bool IsPressed() const { return m_pressed; }
    void SetTextColour(COLORREF colour) { m_textColour = colour; }
    void SetFrameColour(COLORREF colour) { m_frameColour = colour; }
    void SetState(bool hovered, bool pressed);

    void Paint(CDC& dc) override;
    void OnMessage(uint32_t message, WPARAM wParam, LPARAM lParam) override;

    // The shared button font: "宋体", 12 px.
    static const CFont& Font();

private:
    void Resize();

    int m_width = kFaceWidth;
    int m_height = kFaceHeight;
    uint32_t m_flags = 0;
    std::string m_text;
    COLORREF m_textColour = RGB(255, 255, 255);
    COLORREF m_frameColour = RGB(34, 84, 130);
    bool m_checked = false;
    bool m_pressed = false;
    IButtonCallback* m_callback = nullptr;
};

// A vertical scroll bar 20 pixels wide: arrows of 20 rows at both ends and a thumb between.
// Position is in content pixels, 0..maximum.
class zScrollBar : public zWidget {
public:
    static constexpr int kWidth = 20;
    static constexpr int kArrow = 20;
    static constexpr int kStep = 30;

    // The owner (the list) tells the content height; the maximum follows from the view height.
    void SetContentHeight(int height);
    // Position and maximum as the owner decides them (the list resets both when all fits).
    void SetRange(int position, int maximum);
    int GetPos() const { return m_position; }
    int Maximum() const { return m_maximum; }
    int ContentHeight() const { return m_contentHeight; }
    int ThumbLength() const { return m_thumbLength; }
    const CRect& ThumbRect() const { return m_thumb; }
    const CRect& UpRect() const { return m_up; }
    const CRect& DownRect() const { return m_down; }
    bool IsDragging() const { return m_dragging; }
    void SetCallback(IScrollBarCallbak* callback) { m_callback = callback; }
    void SetBackColour(COLORREF colour) { m_background = colour; }
    // Recomputes the thumb from content, view and position.
    void Update();

    void OnLayout() override;
    void Paint(CDC& dc) override;
    void OnMessage(uint32_t message, WPARAM wParam, LPARAM lParam) override;

private:
    void OnLButtonDown(int y);
    void OnDrag(int y);
    void EndDrag();
    void ScrollTo(int position);

    CScrollSkin m_skin;
    CRect m_up;
    CRect m_down;
    CRect m_thumb;
    int m_position = 0;
    int m_maximum = 0;
    COLORREF m_background = RGB(255, 255, 255);
    bool m_dragging = false;
    int m_dragOffset = 0;
    bool m_scrollable = false;
    int m_thumbLength = 150;
    int m_contentHeight = 1;
    int m_viewHeight = 1;
    IScrollBarCallbak* m_callback = nullptr;
};

// The skin progress bar: a track with a striped fill and the percentage at its right end.
class zProgress : public zWidget {
public:
    void Create(const CRect& rect, uint32_t id);
    // Clamps the position to the maximum, stores it and repaints the bar.
    void SetPos(int64_t position);
    int64_t Pos() const { return m_position; }
    // The range; the position is not touched (painting clamps it to the maximum).
    void SetRange(int64_t minimum, int64_t maximum);
    int64_t Minimum() const { return m_minimum; }
    int64_t Maximum() const { return m_maximum; }

    // Fill length and percentage for the current values and a bar `width` wide.
    int FillLength(int width) const;
    int Percentage() const;

    void Paint(CDC& dc) override;

    // The shared text font: "宋体", 12 px.
    static const CFont& Font();

private:
    int64_t m_position = 0;
    int64_t m_minimum = 0;
    int64_t m_maximum = 100;
};

// The geometry that differs between the two progress bars: where the track's right end starts
// (width - rightEnd), how wide the fill can grow (width - fillSpan) and where the text goes
// (width - textOffset).
struct SProgressStyle {
    int rightEnd;
    int fillSpan;
    int textOffset;
};
inline constexpr SProgressStyle kZProgressStyle{55, 67, 32};
inline constexpr SProgressStyle kDownProgressStyle{50, 62, 25};

// Draws a progress bar from skin 149 into (x0, y0, w, h) with a fill `fill` pixels long and
// `percentage` written at its right end in `font`. A missing image leaves only the text.
void PaintSkinProgress(CDC& dc, int x0, int y0, int w, int h, int fill, int percentage, const SProgressStyle& style,
                       const CFont& font);

// The progress bar of a download row: a graphic control showing a whole percentage. The owner
// sets the percentage and invalidates the bar.
class CDownProgress : public CGraphicControl {
public:
    using CGraphicControl::Create;
    // As every graphic control; the first bar also loads the shared image.
    bool Create(CWindow* parent, const CRect& rect) override;
    // Stores the percentage, clamped to 0..100.
    void SetPercentage(int percentage);
    int Percentage() const { return m_percentage; }
    int FillLength() const { return (Rect().Width() - kDownProgressStyle.fillSpan) * m_percentage / 100; }

    void Paint(CDC& dc) override;

private:
    uint8_t m_percentage = 0;
};

} // namespace ld
