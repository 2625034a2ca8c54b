// Icons: the application logo and icon, the default avatar, the message-box icons and the status
// images of the start page.
#include "SkinPaint.h"

#include <cmath>

namespace ld::skinart {

namespace {

// A rounded blue gradient plate with a white highlight along its top between the corner curves and
// one bold white character centred on it; the two registrations differ only in inset, radius and
// glyph size.
void LogoMark(cairo_t* cr, double x, double y, double w, double h, double radius, double glyph) {
    Pill(cr, x, y, w, h, radius, pal::kAccentHi, Rgb255(18, 108, 160), Rgb255(14, 80, 120));
    Line(cr, x + radius, y + 1.5, x + w - radius, y + 1.5, WithAlpha(pal::kWhite, 0.5));
    Text(cr, "乐", x + w / 2, y + h / 2, glyph, pal::kWhite, true);
}

void Avatar(cairo_t* cr, int w, int h) {
    Pill(cr, 0, 0, w, h, 6, Rgb255(32, 54, 72), Rgb255(18, 30, 42), Rgb255(52, 82, 106));
    cairo_save(cr);
    RoundRect(cr, 1, 1, w - 2, h - 2, 5);
    cairo_clip(cr);
    Rgb figure = Rgb255(86, 120, 146);
    cairo_arc(cr, w / 2.0, 27, 12, 0, 2 * M_PI);
    SetColour(cr, figure);
    cairo_fill(cr);
    cairo_save(cr);
    cairo_translate(cr, w / 2.0, h + 6);
    cairo_scale(cr, 1.0, 0.8);
    cairo_arc(cr, 0, 0, 26, M_PI, 2 * M_PI);
    // The restore undoes the scale before the fill; the path keeps the squashed geometry because
    // the path is not part of the saved state.
    cairo_restore(cr);
    cairo_fill(cr);
    cairo_restore(cr);
}

// Builds ten points that alternate between the outer and inner radius at 36° steps, starting
// straight up at -90°, which gives a five-pointed star. It only builds the path; the caller fills
// and strokes it.
void Star(cairo_t* cr, double cx, double cy, double outer, double inner) {
    for (int i = 0; i < 10; ++i) {
        double r = i % 2 ? inner : outer;
        double angle = -M_PI / 2 + i * M_PI / 5;
        double x = cx + r * std::cos(angle), y = cy + r * std::sin(angle);
        i ? cairo_line_to(cr, x, y) : cairo_move_to(cr, x, y);
    }
    cairo_close_path(cr);
}

// The apex is at (cx, top) and the base 0.86 × size lower, about the height of an equilateral
// triangle of that side. The round-joined stroke reuses the gradient as its source, so it enlarges
// the shape and rounds its corners; for size 28 the stroke is 2.8 wide.
void Warning(cairo_t* cr, double cx, double top, double size, double glyph) {
    double half = size / 2;
    cairo_move_to(cr, cx, top);
    cairo_line_to(cr, cx + half, top + size * 0.86);
    cairo_line_to(cr, cx - half, top + size * 0.86);
    cairo_close_path(cr);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, size / 10);
    SetVGrad(cr, top, top + size, Rgb255(252, 210, 84), Rgb255(232, 146, 30));
    cairo_fill_preserve(cr);
    cairo_stroke(cr);
    Text(cr, "!", cx, top + size * 0.56, glyph, Rgb255(70, 40, 0), true);
}

void MessageIcons(cairo_t* cr) {
    // Four 48x48 frames in one row: a gradient disc with '?', the warning triangle, a gold star,
    // and a rounded bubble with a tail and three dots.
    ForEachFrame(cr, 48, 48, 4, 1, [&](int column, int) {
        if (column == 0) {
            cairo_arc(cr, 24, 24, 21, 0, 2 * M_PI);
            SetVGrad(cr, 3, 45, Rgb255(104, 182, 246), Rgb255(30, 102, 192));
            cairo_fill(cr);
            Text(cr, "?", 24, 24, 30, pal::kWhite, true);
        } else if (column == 1) {
            Warning(cr, 24, 4, 42, 26);
        } else if (column == 2) {
            Star(cr, 24, 25.5, 22, 9.5);
            SetVGrad(cr, 3, 46, Rgb255(255, 224, 110), Rgb255(236, 160, 30));
            cairo_fill_preserve(cr);
            SetColour(cr, Rgb255(190, 120, 10));
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
        } else {
            // The bubble body and its tail triangle form one path and are filled together in a
            // single gradient pass.
            RoundRect(cr, 3, 6, 42, 30, 12);
            cairo_move_to(cr, 12, 34);
            cairo_line_to(cr, 9, 44);
            cairo_line_to(cr, 22, 35);
            SetVGrad(cr, 6, 44, Rgb255(96, 214, 230), Rgb255(22, 140, 180));
            cairo_fill(cr);
            // Three white dots 9 px apart on row 21, the vertical middle of the body (6 + 30 / 2).
            for (int i = 0; i < 3; ++i) {
                cairo_arc(cr, 15 + i * 9, 21, 2.8, 0, 2 * M_PI);
            }
            SetColour(cr, pal::kWhite);
            cairo_fill(cr);
        }
    });
}

void Spinner(cairo_t* cr, int w, int h) {
    // Eight dots 45° apart on a circle of radius 11 around the centre. Opacity rises from 0.2 to
    // 0.9 with the index, so in Cairo's y-down space the last dot, at the upper right, is the most
    // opaque.
    for (int i = 0; i < 8; ++i) {
        double angle = i * M_PI / 4;
        cairo_arc(cr, w / 2.0 + 11 * std::cos(angle), h / 2.0 + 11 * std::sin(angle), 2.8, 0, 2 * M_PI);
        SetColour(cr, WithAlpha(pal::kAccentHi, 0.2 + 0.1 * i));
        cairo_fill(cr);
    }
}

// The face is centred, but its gradient spans fixed rows 3 to 29. The hands run from row 8 down to
// the centre and then to a point 6 px right and 4 px below it, using the width 2 still set from
// the rim.
void Clock(cairo_t* cr, int w, int h) {
    cairo_arc(cr, w / 2.0, h / 2.0, 13, 0, 2 * M_PI);
    SetVGrad(cr, 3, 29, Rgb255(40, 80, 108), Rgb255(20, 44, 64));
    cairo_fill_preserve(cr);
    SetColour(cr, pal::kAccent);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
    cairo_move_to(cr, w / 2.0, 8);
    cairo_line_to(cr, w / 2.0, h / 2.0);
    cairo_line_to(cr, w / 2.0 + 6, h / 2.0 + 4);
    SetColour(cr, pal::kWhite);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_stroke(cr);
}

} // namespace

void AddIconArt(PainterMap& map) {
    map[346] = [](cairo_t* cr, int w, int h) { LogoMark(cr, 1, 0, w - 2, h, 5, 14); };
    map[133] = [](cairo_t* cr, int w, int h) { LogoMark(cr, 2, 2, w - 4, h - 4, 10, 30); };
    map[190] = Avatar;
    map[192] = [](cairo_t* cr, int, int) { MessageIcons(cr); };
    map[301] = Spinner;
    map[302] = [](cairo_t* cr, int, int) { Warning(cr, 16, 2, 28, 17); };
    map[303] = Clock;
}

} // namespace ld::skinart
