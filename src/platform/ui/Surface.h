#pragma once

// Drawing for the window layer: a device-context-like painter over a cairo context (CDC), fonts
// (CFont, with the client's font names mapped to fonts installed here) and the persistent
// off-screen back buffer every window paints into before the finished frame is copied to the
// screen in one operation (CBackBuffer).
//
// Coordinates are integer pixels; rectangles have exclusive right and bottom edges, and a
// 1-pixel line or frame covers exactly the pixels a classic GDI call would. Everything here runs
// on the UI thread, except that a CDC over a caller's own image may be used on any one thread.

#include <cairo.h>
#include <pango/pango.h>

#include <string>
#include <string_view>

#include "platform/ui/UiMessages.h"
#include "platform/ui/UiTypes.h"

namespace ld {

// The font family used for a face name of the client: Chinese system faces ("宋体", "新宋体",
// "黑体", "微软雅黑", "SimSun", ...) map to "WenQuanYi Zen Hei"; any other name is kept and gets
// "WenQuanYi Zen Hei" as fallback so Chinese text never renders as boxes.
std::string MapFontFamily(std::string_view face);

// A font: face, height in pixels (a height of 12 gives a 12-pixel font), weight 400 normal / 700 bold.
class CFont {
public:
    CFont(); // the default UI font: "宋体", 12 px, normal
    CFont(std::string_view face, int pixelHeight, int weight = 400, bool italic = false);
    ~CFont();
    CFont(const CFont& other);
    CFont& operator=(const CFont& other);

    int PixelHeight() const { return m_pixelHeight; }
    const PangoFontDescription* Description() const { return m_desc; }

private:
    PangoFontDescription* m_desc = nullptr;
    int m_pixelHeight = 12;
};

// Paints through a cairo context it borrows (or, with Adopt, owns). Save/Restore nest; clips
// intersect. The text layout is created once per CDC and reused for every DrawText.
class CDC {
public:
    CDC() = default;
    explicit CDC(cairo_t* cr) : m_cr(cr) {}
    ~CDC();
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    // Makes the DC paint into `cr`; with `own` the DC destroys it when done.
    void Attach(cairo_t* cr, bool own = false);
    cairo_t* Cr() const { return m_cr; }
    bool IsValid() const { return m_cr != nullptr; }

    void Save();
    void Restore();
    // Moves the origin: what is drawn at (0,0) lands at (dx,dy) of the previous coordinates.
    void Translate(int dx, int dy);
    void IntersectClip(const CRect& rect);
    // The clip's bounding box in the current coordinates.
    CRect ClipBox() const;

    void FillRect(const CRect& rect, COLORREF colour);
    // Fills with alpha 0..255 over what is there.
    void FillRectAlpha(const CRect& rect, COLORREF colour, int alpha);
    // A frame `width` pixels wide just inside the rectangle.
    void FrameRect(const CRect& rect, COLORREF colour, int width = 1);
    // A 1-pixel-wide line from (x0,y0) towards (x1,y1), the end point excluded; horizontal and
    // vertical lines cover whole pixels.
    void Line(int x0, int y0, int x1, int y1, COLORREF colour, int width = 1);
    // Copies (x,y,w,h) of `src` to (dstX,dstY), replacing what is there (a plain copy).
    void CopySurface(cairo_surface_t* src, int srcX, int srcY, int w, int h, int dstX, int dstY);

    // Text in a rectangle with DT_* formats: DT_LEFT/CENTER/RIGHT, DT_VCENTER/BOTTOM with
    // DT_SINGLELINE, DT_WORDBREAK, DT_END_ELLIPSIS. Lines break at '\n' and "\r\n". Drawn
    // transparently (no background). Returns the height of the text drawn.
    int DrawText(std::string_view text, const CRect& rect, const CFont& font, COLORREF colour, uint32_t format);
    // Width and height of the text in the font, as DrawText would lay it out on one line each.
    CSize MeasureText(std::string_view text, const CFont& font);

private:
    PangoLayout* Layout(std::string_view text, const CFont& font);

    cairo_t* m_cr = nullptr;
    bool m_own = false;
    PangoLayout* m_layout = nullptr;
};

// A window's persistent off-screen buffer. It is reallocated only when the window grows past
// what it holds; a steady window paints every frame into the same surface with no allocation.
class CBackBuffer {
public:
    CBackBuffer() = default;
    ~CBackBuffer();
    CBackBuffer(const CBackBuffer&) = delete;
    CBackBuffer& operator=(const CBackBuffer&) = delete;

    // Makes the buffer at least width×height; false when the surface cannot be created.
    bool Ensure(int width, int height);
    // Starts a frame: resets the DC to the buffer's origin with `clip` as the clip.
    CDC& BeginFrame(const CRect& clip);
    void EndFrame();
    // The DC of the buffer (valid after Ensure).
    CDC& Dc() { return m_dc; }

    // Copies `rect` of the buffer to the same place of `screen` in one operation.
    void PresentTo(cairo_t* screen, const CRect& rect) const;
    // Copies the buffer's (srcX, srcY, w, h) to (dstX, dstY) of `dst`.
    void CopyTo(CDC& dst, int srcX, int srcY, int w, int h, int dstX = 0, int dstY = 0) const;

    cairo_surface_t* Surface() const { return m_surface; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    // The number of surfaces created so far (tests use it to see that frames reuse the buffer).
    int Allocations() const { return m_allocations; }

private:
    cairo_surface_t* m_surface = nullptr;
    CDC m_dc;
    int m_width = 0;
    int m_height = 0;
    int m_capacityWidth = 0;
    int m_capacityHeight = 0;
    int m_allocations = 0;
    bool m_inFrame = false;
};

} // namespace ld
