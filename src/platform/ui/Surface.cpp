/*
 * Implements the painting layer on cairo and Pango. CFont wraps a Pango font description built
 * from a mapped family. CDC turns GDI-style calls into cairo paths that it fills or strokes on the
 * context it holds. CBackBuffer owns an RGB24 image surface, and its CDC owns the cairo context
 * made for that surface. A frame runs Ensure, then BeginFrame (which saves the context state and
 * sets the clip), drawing through the returned CDC, then EndFrame (which restores the state), then
 * PresentTo or CopyTo. CDC keeps one PangoLayout per attached context.
 */
#include "platform/ui/Surface.h"

#include <pango/pangocairo.h>

#include <array>
#include <utility>

namespace ld {
namespace {

constexpr const char* kCjkFamily = "WenQuanYi Zen Hei";

// Maps COLORREF byte channels 0..255 to cairo's 0..1 range; alpha is already a fraction here, so
// FillRectAlpha divides its 0..255 value before calling.
void SetSourceColour(cairo_t* cr, COLORREF colour, double alpha = 1.0) {
    cairo_set_source_rgba(cr, GetRValue(colour) / 255.0, GetGValue(colour) / 255.0, GetBValue(colour) / 255.0, alpha);
}

} // namespace

// Matching is exact and case-sensitive. An empty face also gets the CJK family alone; any other
// face becomes a Pango family list such as "Arial,WenQuanYi Zen Hei", which Pango tries in order.
std::string MapFontFamily(std::string_view face) {
    static constexpr std::array<std::string_view, 10> kChineseFaces = {
        "宋体", "新宋体", "黑体", "微软雅黑", "仿宋", "楷体", "SimSun", "NSimSun", "SimHei", "Microsoft YaHei"};
    for (std::string_view known : kChineseFaces) {
        if (face == known) return kCjkFamily;
    }
    if (face.empty()) return kCjkFamily;
    return std::string(face) + "," + kCjkFamily;
}

CFont::CFont() : CFont("宋体", 12) {}

CFont::CFont(std::string_view face, int pixelHeight, int weight, bool italic) : m_pixelHeight(pixelHeight) {
    m_desc = pango_font_description_new();
    pango_font_description_set_family(m_desc, MapFontFamily(face).c_str());
    // Absolute size is in device units times PANGO_SCALE, so 12 becomes 12 * 1024 and the font is
    // 12 pixels whatever the resolution.
    pango_font_description_set_absolute_size(m_desc, static_cast<double>(pixelHeight) * PANGO_SCALE);
    // The weight is cast straight to PangoWeight, whose values use the same 400 normal / 700 bold
    // scale.
    pango_font_description_set_weight(m_desc, static_cast<PangoWeight>(weight));
    pango_font_description_set_style(m_desc, italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
}

CFont::~CFont() {
    pango_font_description_free(m_desc);
}

CFont::CFont(const CFont& other)
    : m_desc(pango_font_description_copy(other.m_desc)), m_pixelHeight(other.m_pixelHeight) {}

// The self-check matters: freeing first and then copying from the same description would read
// freed memory.
CFont& CFont::operator=(const CFont& other) {
    if (this != &other) {
        pango_font_description_free(m_desc);
        m_desc = pango_font_description_copy(other.m_desc);
        m_pixelHeight = other.m_pixelHeight;
    }
    return *this;
}

CDC::~CDC() {
    Attach(nullptr);
}

// The layout is dropped before the context changes because it was created for the old context; the
// old context is destroyed only when this DC owned it.
void CDC::Attach(cairo_t* cr, bool own) {
    if (m_layout) {
        g_object_unref(m_layout);
        m_layout = nullptr;
    }
    if (m_cr && m_own) cairo_destroy(m_cr);
    m_cr = cr;
    m_own = own;
}

void CDC::Save() {
    cairo_save(m_cr);
}
void CDC::Restore() {
    cairo_restore(m_cr);
}
void CDC::Translate(int dx, int dy) {
    cairo_translate(m_cr, dx, dy);
}

void CDC::IntersectClip(const CRect& rect) {
    cairo_rectangle(m_cr, rect.left, rect.top, rect.Width(), rect.Height());
    cairo_clip(m_cr);
}

CRect CDC::ClipBox() const {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(m_cr, &x1, &y1, &x2, &y2);
    return {static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2), static_cast<int>(y2)};
}

void CDC::FillRect(const CRect& rect, COLORREF colour) {
    if (rect.IsEmpty()) return;
    SetSourceColour(m_cr, colour);
    cairo_rectangle(m_cr, rect.left, rect.top, rect.Width(), rect.Height());
    cairo_fill(m_cr);
}

void CDC::FillRectAlpha(const CRect& rect, COLORREF colour, int alpha) {
    if (rect.IsEmpty()) return;
    SetSourceColour(m_cr, colour, alpha / 255.0);
    cairo_rectangle(m_cr, rect.left, rect.top, rect.Width(), rect.Height());
    cairo_fill(m_cr);
}

void CDC::FrameRect(const CRect& rect, COLORREF colour, int width) {
    if (rect.IsEmpty() || width <= 0) return;
    // Four filled bands instead of a stroke: exact pixels without half-pixel offsets.
    SetSourceColour(m_cr, colour);
    // Example with a 10×3 rect and width 2: the top band covers rows 0..1 and the bottom band rows
    // 1..2, overlapping on row 1 (still painted once in the opaque colour). There are no side
    // bands, since h is not greater than 4.
    const int w = rect.Width(), h = rect.Height();
    cairo_rectangle(m_cr, rect.left, rect.top, w, std::min(width, h));
    if (h > width) cairo_rectangle(m_cr, rect.left, rect.bottom - width, w, width);
    if (h > 2 * width) {
        cairo_rectangle(m_cr, rect.left, rect.top + width, std::min(width, w), h - 2 * width);
        if (w > width) cairo_rectangle(m_cr, rect.right - width, rect.top + width, width, h - 2 * width);
    }
    cairo_fill(m_cr);
}

void CDC::Line(int x0, int y0, int x1, int y1, COLORREF colour, int width) {
    SetSourceColour(m_cr, colour);
    // Horizontal and vertical lines become filled rectangles `width` thick. Forward, they cover x0
    // up to but not including x1; reversed, they cover x1+1 through x0, so the excluded end is
    // still the one at x1. Example: x0=5, x1=2 fills columns 3..5.
    if (y0 == y1) {
        if (x1 >= x0) {
            cairo_rectangle(m_cr, x0, y0, x1 - x0, width);
        } else {
            cairo_rectangle(m_cr, x1 + 1, y0, x0 - x1, width);
        }
        cairo_fill(m_cr);
        return;
    }
    if (x0 == x1) {
        if (y1 >= y0) {
            cairo_rectangle(m_cr, x0, y0, width, y1 - y0);
        } else {
            cairo_rectangle(m_cr, x0, y1 + 1, width, y0 - y1);
        }
        cairo_fill(m_cr);
        return;
    }
    // Diagonal lines are stroked through pixel centres (+0.5) with butt caps; save/restore keeps
    // the line width and cap from carrying over to later calls.
    cairo_save(m_cr);
    cairo_set_line_width(m_cr, width);
    cairo_set_line_cap(m_cr, CAIRO_LINE_CAP_BUTT);
    cairo_move_to(m_cr, x0 + 0.5, y0 + 0.5);
    cairo_line_to(m_cr, x1 + 0.5, y1 + 0.5);
    cairo_stroke(m_cr);
    cairo_restore(m_cr);
}

void CDC::CopySurface(cairo_surface_t* src, int srcX, int srcY, int w, int h, int dstX, int dstY) {
    if (!src || w <= 0 || h <= 0) return;
    cairo_save(m_cr);
    // SOURCE replaces destination pixels instead of blending. The source offset dstX-srcX lines up
    // src's (srcX,srcY) with (dstX,dstY): srcX=10 and dstX=0 place src at -10, so src column 10
    // lands at column 0.
    cairo_set_operator(m_cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(m_cr, src, dstX - srcX, dstY - srcY);
    cairo_rectangle(m_cr, dstX, dstY, w, h);
    cairo_fill(m_cr);
    cairo_restore(m_cr);
}

// Reuses the DC's single layout, updating it for the context's current transform. Width,
// ellipsizing and paragraph mode are reset on every call, so DrawText's settings from one call do
// not carry into the next.
PangoLayout* CDC::Layout(std::string_view text, const CFont& font) {
    if (!m_layout) {
        m_layout = pango_cairo_create_layout(m_cr);
    } else {
        pango_cairo_update_layout(m_cr, m_layout);
    }
    pango_layout_set_font_description(m_layout, font.Description());
    pango_layout_set_text(m_layout, text.data(), static_cast<int>(text.size()));
    pango_layout_set_width(m_layout, -1);
    pango_layout_set_ellipsize(m_layout, PANGO_ELLIPSIZE_NONE);
    pango_layout_set_single_paragraph_mode(m_layout, FALSE);
    return m_layout;
}

int CDC::DrawText(std::string_view text, const CRect& rect, const CFont& font, COLORREF colour, uint32_t format) {
    if (text.empty() || !m_cr) return 0;
    PangoLayout* layout = Layout(text, font);
    const bool single = (format & DT_SINGLELINE) != 0;
    if (single) pango_layout_set_single_paragraph_mode(layout, TRUE);
    // Wrapping and ellipsizing need a width; with a zero or negative rectangle width the layout
    // keeps width -1 and the text is laid out unbounded.
    if ((format & (DT_WORDBREAK | DT_END_ELLIPSIS)) != 0 && rect.Width() > 0) {
        pango_layout_set_width(layout, rect.Width() * PANGO_SCALE);
        if (format & DT_END_ELLIPSIS)
            pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        else
            pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    PangoAlignment align = PANGO_ALIGN_LEFT;
    if (format & DT_CENTER)
        align = PANGO_ALIGN_CENTER;
    else if (format & DT_RIGHT)
        align = PANGO_ALIGN_RIGHT;
    pango_layout_set_alignment(layout, align);

    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    // Alignment within the rectangle is done here so it also holds when no width is set.
    int x = rect.left;
    // With no layout width Pango has no box to align within, so alignment moves x instead.
    // Example: text 40 wide, centred in a 100-wide rect at left 10, starts at 10 + 30 = 40.
    if (pango_layout_get_width(layout) < 0) {
        if (format & DT_CENTER)
            x = rect.left + (rect.Width() - logical.width) / 2;
        else if (format & DT_RIGHT)
            x = rect.right - logical.width;
    }
    int y = rect.top;
    // Vertical centring and bottom alignment apply only with DT_SINGLELINE; other text starts at
    // the top.
    if (single && (format & DT_VCENTER))
        y = rect.top + (rect.Height() - logical.height) / 2;
    else if (single && (format & DT_BOTTOM))
        y = rect.bottom - logical.height;

    cairo_save(m_cr);
    cairo_rectangle(m_cr, rect.left, rect.top, rect.Width(), rect.Height());
    cairo_clip(m_cr);
    SetSourceColour(m_cr, colour);
    // With no layout width, subtracting logical.x makes the text start exactly at x; with a width,
    // Pango's own offsets inside the box are kept.
    cairo_move_to(m_cr, x - (pango_layout_get_width(layout) < 0 ? logical.x : 0), y);
    pango_cairo_show_layout(m_cr, layout);
    cairo_restore(m_cr);
    // Returns the full logical height even when the clip cut part of the text off.
    return logical.height;
}

CSize CDC::MeasureText(std::string_view text, const CFont& font) {
    if (!m_cr) return {};
    PangoLayout* layout = Layout(text, font);
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    return {logical.width, logical.height};
}

CBackBuffer::~CBackBuffer() {
    m_dc.Attach(nullptr);
    if (m_surface) cairo_surface_destroy(m_surface);
}

bool CBackBuffer::Ensure(int width, int height) {
    // Zero or negative sizes are raised to 1 so cairo always gets a real size to create.
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (!m_surface || width > m_capacityWidth || height > m_capacityHeight) {
        // Grow to the larger of old and new in each direction, so a window resized back and
        // forth settles on one surface instead of reallocating on every step.
        const int capW = std::max(width, m_capacityWidth);
        const int capH = std::max(height, m_capacityHeight);
        // RGB24 has no alpha channel, so the pixels presented with SOURCE are opaque.
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, capW, capH);
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(surface);
            return false;
        }
        // The new buffer starts as a copy of the old one, so a partial repaint after growing
        // keeps what was painted before.
        cairo_t* cr = cairo_create(surface);
        if (m_surface) {
            cairo_set_source_surface(cr, m_surface, 0, 0);
            cairo_paint(cr);
        }
        // The DC now owns the new context. Attach destroys the old context first; only then is the
        // old surface, which that context referenced, destroyed.
        m_dc.Attach(cr, true);
        if (m_surface) cairo_surface_destroy(m_surface);
        m_surface = surface;
        m_capacityWidth = capW;
        m_capacityHeight = capH;
        ++m_allocations;
    }
    // These record the requested size, which may be smaller than the capacity; BeginFrame and
    // PresentTo clip to this size, not to the surface.
    m_width = width;
    m_height = height;
    return true;
}

CDC& CBackBuffer::BeginFrame(const CRect& clip) {
    // An unfinished frame is ended first so cairo_save and cairo_restore stay paired.
    if (m_inFrame) EndFrame();
    cairo_t* cr = m_dc.Cr();
    cairo_save(cr);
    // The identity matrix and clip reset drop any Translate or IntersectClip left by earlier
    // painting before the frame's own clip is applied.
    cairo_identity_matrix(cr);
    cairo_reset_clip(cr);
    CRect bounded = clip.Intersect({0, 0, m_width, m_height});
    cairo_rectangle(cr, bounded.left, bounded.top, bounded.Width(), bounded.Height());
    cairo_clip(cr);
    m_inFrame = true;
    return m_dc;
}

void CBackBuffer::EndFrame() {
    if (!m_inFrame) return;
    // Restores the state saved by BeginFrame, undoing any transform and clip set during the frame.
    cairo_restore(m_dc.Cr());
    m_inFrame = false;
}

void CBackBuffer::PresentTo(cairo_t* screen, const CRect& rect) const {
    if (!m_surface || !screen) return;
    CRect r = rect.Intersect({0, 0, m_width, m_height});
    if (r.IsEmpty()) return;
    cairo_save(screen);
    cairo_set_operator(screen, CAIRO_OPERATOR_SOURCE);
    // The surface sits at the screen's origin, so buffer and screen share coordinates and only the
    // rectangle r is replaced.
    cairo_set_source_surface(screen, m_surface, 0, 0);
    cairo_rectangle(screen, r.left, r.top, r.Width(), r.Height());
    cairo_fill(screen);
    cairo_restore(screen);
}

void CBackBuffer::CopyTo(CDC& dst, int srcX, int srcY, int w, int h, int dstX, int dstY) const {
    if (!m_surface) return;
    // Flush finishes pending drawing on the image surface before it is read as a source.
    cairo_surface_flush(m_surface);
    dst.CopySurface(m_surface, srcX, srcY, w, h, dstX, dstY);
}

} // namespace ld
