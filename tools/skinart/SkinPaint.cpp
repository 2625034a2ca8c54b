/*
 * Implements the colour arithmetic and Cairo drawing primitives declared in SkinPaint.h, on which
 * all painters are built. Colours are Rgb values in the range 0 to 1. Mix and the helpers built on
 * it produce the state colours that ForState picks, and SetColour and the gradient setters turn a
 * colour into the current Cairo source. RoundRect only builds a path, while Pill, Line and Text
 * fill or stroke at once. Pill and Line leave the source and line width changed for later drawing.
 * Text and ForEachFrame save and restore the context, so their font, transform and clip do not
 * carry over into later drawing.
 */
#include "SkinPaint.h"

#include <algorithm>
#include <cmath>

namespace ld::skinart {

namespace {
// The family name is passed to cairo_select_font_face for every Text call, and the font backend
// resolves it.
constexpr const char* kFace = "WenQuanYi Zen Hei";
}

Rgb Mix(Rgb a, Rgb b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// Mixes toward white while keeping c's own alpha, so only the colour channels move; Darker does
// the same toward black.
Rgb Lighter(Rgb c, double t) {
    return Mix(c, {1, 1, 1, c.a}, t);
}

Rgb Darker(Rgb c, double t) {
    return Mix(c, {0, 0, 0, c.a}, t);
}

Rgb Grey(Rgb c) {
    // Luma weights from the ITU-R BT.601 standard.
    double y = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
    return {y, y, y, c.a};
}

Rgb WithAlpha(Rgb c, double a) {
    return {c.r, c.g, c.b, a};
}

// Hover moves each channel 18% toward white, so 0.5 becomes 0.59; Pressed moves it 22% toward
// black, so 0.5 becomes 0.39. Disabled greys the colour and then blends it 35% toward the page
// colour, which also pulls the alpha toward 1.
Rgb ForState(Rgb c, State s) {
    switch (s) {
    case State::Normal:
        return c;
    case State::Hover:
        return Lighter(c, 0.18);
    case State::Pressed:
        return Darker(c, 0.22);
    case State::Disabled:
        return Mix(Grey(c), pal::kPage, 0.35);
    }
    // Reached only for a value outside the four enumerators; the colour is returned unchanged.
    return c;
}

void SetColour(cairo_t* cr, Rgb c) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
}

void SetVGrad(cairo_t* cr, double y0, double y1, Rgb top, Rgb bottom) {
    // The gradient varies along y only. Outside y0 to y1 the end colours extend, because pad is
    // Cairo's default for gradients. The pattern can be released at once because the source keeps
    // its own reference.
    cairo_pattern_t* p = cairo_pattern_create_linear(0, y0, 0, y1);
    cairo_pattern_add_color_stop_rgba(p, 0, top.r, top.g, top.b, top.a);
    cairo_pattern_add_color_stop_rgba(p, 1, bottom.r, bottom.g, bottom.b, bottom.a);
    cairo_set_source(cr, p);
    cairo_pattern_destroy(p);
}

void SetHGrad(cairo_t* cr, double x0, double x1, Rgb left, Rgb right) {
    cairo_pattern_t* p = cairo_pattern_create_linear(x0, 0, x1, 0);
    cairo_pattern_add_color_stop_rgba(p, 0, left.r, left.g, left.b, left.a);
    cairo_pattern_add_color_stop_rgba(p, 1, right.r, right.g, right.b, right.a);
    cairo_set_source(cr, p);
    cairo_pattern_destroy(p);
}

void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    // The radius is capped at half the shorter side, so a 19-px-high shape with r = 9.5 becomes a
    // capsule. The new sub-path keeps the first arc from being joined to an earlier current point,
    // for example the rectangle that the corner mask builds in the same path.
    r = std::min({r, w / 2, h / 2});
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void Pill(cairo_t* cr, double x, double y, double w, double h, double r, Rgb top, Rgb bottom, Rgb border) {
    // The border runs through pixel centres so that it stays one crisp pixel wide.
    RoundRect(cr, x + 0.5, y + 0.5, w - 1, h - 1, r);
    // The gradient spans the full y to y + h, not the half-pixel-inset path, so its end colours
    // lie just outside the outline.
    SetVGrad(cr, y, y + h, top, bottom);
    cairo_fill_preserve(cr);
    SetColour(cr, border);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

void Line(cairo_t* cr, double x0, double y0, double x1, double y1, Rgb c, double width) {
    // Leaves the colour and line width set; a later stroke without its own settings inherits them.
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    SetColour(cr, c);
    cairo_set_line_width(cr, width);
    cairo_stroke(cr);
}

double Text(cairo_t* cr, const char* utf8, double x, double cy, double size, Rgb c, bool bold, Align align) {
    cairo_save(cr);
    cairo_select_font_face(cr, kFace, CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
    cairo_text_extents_t te;
    cairo_text_extents(cr, utf8, &te);
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    // Alignment shifts by the advance width: Centre moves left by half of it, Right by all of it.
    double left = x;
    if (align == Align::Centre) left = x - te.x_advance / 2;
    if (align == Align::Right) left = x - te.x_advance;
    // Centre on the font's ascent and descent rather than on the ink, so that mixed texts share a
    // baseline; round to whole pixels so that stems stay sharp.
    double baseline = std::round(cy + (fe.ascent - fe.descent) / 2);
    cairo_move_to(cr, std::round(left), baseline);
    SetColour(cr, c);
    cairo_show_text(cr, utf8);
    cairo_restore(cr);
    // The advance is measured with the face and size selected above; the restore then reverts the
    // font for the caller.
    return te.x_advance;
}

void ForEachFrame(cairo_t* cr, int frameWidth, int frameHeight, int columns, int rows,
                  const std::function<void(int column, int row)>& paint) {
    // Frames are visited row by row, left to right, and frame (column, row) gets its origin at
    // (column × frameWidth, row × frameHeight); column 1 of 600-wide frames starts at x = 600. The
    // save and restore around each call also undo any source, line width or fill rule that paint
    // changes.
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            cairo_save(cr);
            cairo_translate(cr, column * frameWidth, row * frameHeight);
            cairo_rectangle(cr, 0, 0, frameWidth, frameHeight);
            cairo_clip(cr);
            paint(column, row);
            cairo_restore(cr);
        }
    }
}

} // namespace ld::skinart
