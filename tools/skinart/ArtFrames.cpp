// Window backgrounds and frames, and the game tile family with the empty-library banner.
#include "SkinPaint.h"

#include <cmath>

namespace ld::skinart {

namespace {

// One outline colour shared by Border and by the outer vertical edges of FrameLeft and FrameRight,
// so framed windows and frame pieces use the same edge tone.
constexpr Rgb kBorder = Rgb255(44, 74, 98);

// A soft blue-teal glow; it fades to nothing at the radius, so pieces that end beyond it join
// without a seam.
void Glow(cairo_t* cr, double cx, double cy, double radius, double alpha) {
    // The pattern is applied with cairo_paint, so it covers the whole current clip; every caller
    // clips to a header band first, which keeps the glow inside that band. Destroying the pattern
    // after cairo_set_source is fine because Cairo holds its own reference while the pattern is
    // the source.
    cairo_pattern_t* p = cairo_pattern_create_radial(cx, cy, 0, cx, cy, radius);
    cairo_pattern_add_color_stop_rgba(p, 0, pal::kAccent.r, pal::kAccent.g, pal::kAccent.b, alpha);
    cairo_pattern_add_color_stop_rgba(p, 1, pal::kAccent.r, pal::kAccent.g, pal::kAccent.b, 0);
    cairo_set_source(cr, p);
    cairo_paint(cr);
    cairo_pattern_destroy(p);
}

// The gradient runs over exactly the band, so the top colour sits at row y and the bottom colour
// at y + h, whatever the band's position.
void Band(cairo_t* cr, double y, double h, double w, Rgb top, Rgb bottom) {
    SetVGrad(cr, y, y + h, top, bottom);
    cairo_rectangle(cr, 0, y, w, h);
    cairo_fill(cr);
}

void Border(cairo_t* cr, int w, int h) {
    // The 0.5 offset and the 1-px shrink put the stroke on pixel centres of the outermost rows and
    // columns; for w = 100 the right edge is stroked at x = 99.5 and covers only pixel column 99.
    cairo_rectangle(cr, 0.5, 0.5, w - 1, h - 1);
    SetColour(cr, kBorder);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

// Order matters: the night base is painted first, the 160-row top band overwrites it, and the glow
// is confined to that band by the clip; then the top highlight and a 160-row bottom band are
// drawn. If h is below 320 the two bands overlap and the bottom band wins.
void SkinWndBackground(cairo_t* cr, int w, int h) {
    SetColour(cr, pal::kNight);
    cairo_paint(cr);
    Band(cr, 0, 160, w, Rgb255(22, 62, 92), pal::kNight);
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, w, 160);
    cairo_clip(cr);
    // The glow centre lies above the surface at y = -40, so only the lower part of its disc shows;
    // its radius reaches row 200, and the clip cuts it off at row 160.
    Glow(cr, 220, -40, 240, 0.16);
    cairo_restore(cr);
    Line(cr, 0, 0.5, w, 0.5, WithAlpha(Rgb255(90, 150, 186), 0.6));
    Band(cr, h - 160, 160, w, pal::kNight, Rgb255(8, 30, 48));
}

void BaseFormBackground(cairo_t* cr, int w, int h) {
    // A 30-row title band with a glow near its left end, a separator in row 30, and then the body
    // from row 31 down to the bottom edge, so the separator and the body never overlap.
    Band(cr, 0, 30, w, Rgb255(26, 72, 104), Rgb255(12, 40, 62));
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, w, 30);
    cairo_clip(cr);
    Glow(cr, 60, 0, 140, 0.25);
    cairo_restore(cr);
    Line(cr, 0, 30.5, w, 30.5, pal::kLine);
    Band(cr, 31, h - 31, w, Rgb255(24, 34, 44), Rgb255(14, 22, 30));
    // Runs from x = 1 to w - 1, so it stops short of columns 0 and w - 1, where Border strokes the
    // outline last.
    Line(cr, 1, 31.5, w - 1, 31.5, Rgb255(34, 52, 66));
    Border(cr, w, h);
}

void LoginBackground(cairo_t* cr, int w, int h) {
    // The same layout as BaseFormBackground but with a 60-row header. The three rings, of radius
    // 40, 66 and 92, are centred at y = 70, below the header, and 40 px from the right edge, so
    // the clip shows only their upper arcs.
    Band(cr, 0, 60, w, Rgb255(24, 76, 112), Rgb255(10, 38, 60));
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, w, 60);
    cairo_clip(cr);
    Glow(cr, w * 0.75, 10, 150, 0.3);
    for (int i = 0; i < 3; ++i) {
        cairo_arc(cr, w - 40, 70, 40 + i * 26, 0, 2 * M_PI);
        SetColour(cr, WithAlpha(pal::kAccentHi, 0.08));
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
    Line(cr, 0, 60.5, w, 60.5, pal::kLine);
    Band(cr, 61, h - 61, w, Rgb255(22, 32, 42), Rgb255(13, 21, 29));
    Line(cr, 1, 61.5, w - 1, 61.5, Rgb255(34, 52, 66));
    Border(cr, w, h);
}

// The window frame pieces share one vertical profile: a 90-row header that ends on the separator
// line, the page colour, and a 20-row footer.
void FrameProfile(cairo_t* cr, int w, int h) {
    // The header band fills rows 0 to 88 and the separator at 89.5 fills row 89, which makes up
    // the 90 rows. The footer is a separator in row h - 20, a darker line in row h - 19 and an
    // 18-row band down to the bottom; with h = 100 the footer starts at row 80.
    SetColour(cr, pal::kPage);
    cairo_paint(cr);
    Band(cr, 0, 89, w, Rgb255(22, 54, 80), Rgb255(16, 30, 42));
    Line(cr, 0, 0.5, w, 0.5, WithAlpha(Rgb255(90, 150, 186), 0.55));
    Line(cr, 0, 89.5, w, 89.5, pal::kLine);
    double foot = h - 20;
    Line(cr, 0, foot + 0.5, w, foot + 0.5, pal::kLine);
    Line(cr, 0, foot + 1.5, w, foot + 1.5, Rgb255(34, 50, 62));
    Band(cr, foot + 2, 18, w, Rgb255(20, 30, 40), Rgb255(12, 20, 28));
}

// Differs from FrameProfile only by a header glow, clipped to the 89 header rows so it stops above
// the separator, and by the outer edge line.
void FrameLeft(cairo_t* cr, int w, int h) {
    FrameProfile(cr, w, h);
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, w, 89);
    cairo_clip(cr);
    Glow(cr, 40, 16, 150, 0.22);
    cairo_restore(cr);
    // x = 0.5 puts the 1-px edge in pixel column 0; FrameRight uses w - 0.5 for the last column.
    Line(cr, 0.5, 0, 0.5, h, kBorder);
}

void FrameRight(cairo_t* cr, int w, int h) {
    FrameProfile(cr, w, h);
    Line(cr, w - 0.5, 0, w - 0.5, h, kBorder);
}

// The shape is drawn in a 44x22 unit box centred on (cx, cy) and scaled by s, so at s = 2.2 the
// body is about 97 by 48 px. The cross and the two buttons are filled with the page colour, not
// cut out, so they are opaque.
void Gamepad(cairo_t* cr, double cx, double cy, double s, Rgb c) {
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, s, s);
    RoundRect(cr, -22, -11, 44, 22, 11);
    SetColour(cr, c);
    cairo_fill(cr);
    SetColour(cr, pal::kPage);
    cairo_rectangle(cr, -15, -2, 10, 4);
    cairo_rectangle(cr, -12, -5, 4, 10);
    cairo_fill(cr);
    cairo_arc(cr, 10, -3, 2.5, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_arc(cr, 15, 2, 2.5, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_restore(cr);
}

// The path starts at the bottom left, rounds only the two top corners with radius 4 and comes down
// the right side. The fill closes it along the bottom, but the stroke of the preserved open path
// outlines only the left, top and right edges.
void DropDown(cairo_t* cr, int w, int h) {
    cairo_move_to(cr, 0.5, h);
    cairo_arc(cr, 4.5, 4.5, 4, M_PI, 3 * M_PI / 2);
    cairo_arc(cr, w - 4.5, 4.5, 4, 3 * M_PI / 2, 2 * M_PI);
    cairo_line_to(cr, w - 0.5, h);
    SetColour(cr, WithAlpha(pal::kMenu, 0.96));
    cairo_fill_preserve(cr);
    SetColour(cr, Rgb255(52, 96, 130));
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    Line(cr, 4, 1.5, w - 4, 1.5, WithAlpha(pal::kAccentHi, 0.35));
}

// Two 600x240 frames side by side, with column 1 as the hover state: glow, accent border, lighter
// gamepad and lighter subtitle. The button pill spans x 220 to 370 and y 156 to 190, and its
// caption is centred at its midpoint (295, 173).
void Banner(cairo_t* cr) {
    ForEachFrame(cr, 600, 240, 2, 1, [&](int column, int) {
        bool hover = column == 1;
        if (hover) Glow(cr, 300, 120, 320, 0.10);
        Pill(cr, 4, 4, 592, 232, 10, hover ? Rgb255(24, 56, 82) : Rgb255(20, 44, 64), Rgb255(12, 26, 38),
             hover ? pal::kAccent : pal::kFrame);
        Gamepad(cr, 120, 120, 2.2, hover ? pal::kAccentHi : Rgb255(70, 110, 140));
        Text(cr, "您的游戏库还是空的", 220, 88, 26, pal::kWhite, true, Align::Left);
        Text(cr, "去游戏中心挑选喜欢的游戏，下载后会出现在这里", 220, 126, 14, hover ? pal::kAccentHi : pal::kText,
             false, Align::Left);
        Pill(cr, 220, 156, 150, 34, 17, hover ? Rgb255(70, 196, 226) : Rgb255(40, 160, 200), Rgb255(20, 104, 150),
             Rgb255(90, 200, 230));
        Text(cr, "进入游戏中心 »", 295, 173, 15, pal::kWhite, true);
    });
}

} // namespace

// Each painter is stored under its skin id, and assigning to map[id] replaces any painter already
// stored there. The Banner entry ignores the width and height it is given and draws its fixed-size
// frames.
void AddFrameArt(PainterMap& map) {
    map[202] = SkinWndBackground;
    map[134] = BaseFormBackground;
    map[181] = LoginBackground;
    map[328] = FrameLeft;
    // FrameProfile is also registered on its own, as a piece with no edge line and no glow.
    map[329] = FrameProfile;
    map[330] = FrameRight;
    map[289] = [](cairo_t* cr, int w, int h) {
        // Three layers: a faint accent gradient fill, an accent outline half a pixel further in,
        // and a faint white line one pixel inside that, with the radius cut to 5 so it follows the
        // outer curve.
        RoundRect(cr, 1, 1, w - 2, h - 2, 6);
        SetVGrad(cr, 0, h, WithAlpha(pal::kAccent, 0.16), WithAlpha(pal::kAccent, 0.04));
        cairo_fill(cr);
        RoundRect(cr, 1.5, 1.5, w - 3, h - 3, 6);
        SetColour(cr, WithAlpha(pal::kAccent, 0.85));
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        RoundRect(cr, 2.5, 2.5, w - 5, h - 5, 5);
        SetColour(cr, WithAlpha(pal::kWhite, 0.10));
        cairo_stroke(cr);
    };
    // Opaque page-coloured corners round off whatever picture lies below.
    map[290] = [](cairo_t* cr, int w, int h) {
        cairo_rectangle(cr, 0, 0, w, h);
        RoundRect(cr, 0, 0, w, h, 4);
        // With the even-odd rule, the full rectangle and the rounded rectangle cancel everywhere
        // except the four corner areas outside the curve, so only those are filled.
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        SetColour(cr, pal::kPage);
        cairo_fill(cr);
        RoundRect(cr, 0.5, 0.5, w - 1, h - 1, 4);
        SetColour(cr, WithAlpha(pal::kWhite, 0.22));
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        // A 23-row bottom shade from transparent to 28% black, inset by one pixel at the sides and
        // bottom so it leaves the white outline in column 0, column w - 1 and row h - 1 uncovered.
        SetVGrad(cr, h - 24, h - 1, WithAlpha(pal::kBlack, 0), WithAlpha(pal::kBlack, 0.28));
        cairo_rectangle(cr, 1, h - 24, w - 2, 23);
        cairo_fill(cr);
    };
    // Ids 292 and 293 share the same painter.
    map[292] = DropDown;
    map[293] = DropDown;
    map[294] = [](cairo_t* cr, int w, int h) {
        // A gradient ending in the selection colour, a lighter top row, a 2-px light accent bar at
        // the left and a 1-px darker column at the right.
        SetVGrad(cr, 0, h, Rgb255(24, 100, 146), pal::kSelect);
        cairo_rectangle(cr, 0, 0, w, h);
        cairo_fill(cr);
        Line(cr, 0, 0.5, w, 0.5, Rgb255(60, 140, 186));
        SetColour(cr, pal::kAccentHi);
        cairo_rectangle(cr, 0, 0, 2, h);
        cairo_fill(cr);
        SetColour(cr, Rgb255(40, 120, 166));
        cairo_rectangle(cr, w - 1, 0, 1, h);
        cairo_fill(cr);
    };
    map[295] = [](cairo_t* cr, int w, int h) {
        SetColour(cr, Rgb255(30, 44, 56));
        cairo_paint(cr);
        // The band leaves two rows of the base colour at the top and bottom. The gamepad and
        // caption sit at fixed rows 58 and 98, which are not derived from h.
        Band(cr, 2, h - 4, w, Rgb255(30, 46, 60), Rgb255(16, 26, 36));
        Gamepad(cr, w / 2.0, 58, 1.3, Rgb255(62, 90, 112));
        Text(cr, "暂无图片", w / 2.0, 98, 12, Rgb255(98, 118, 134));
    };
    map[296] = [](cairo_t* cr, int w, int h) {
        SetColour(cr, Rgb255(16, 26, 36));
        cairo_paint(cr);
        // Radius 84 is fixed, not scaled to the tile. The outer stop equals the painted base
        // colour (16, 26, 36), so the padded gradient outside the radius blends into the base with
        // no seam.
        cairo_pattern_t* p = cairo_pattern_create_radial(w / 2.0, h / 2.0, 0, w / 2.0, h / 2.0, 84);
        cairo_pattern_add_color_stop_rgb(p, 0, 0.16, 0.28, 0.38);
        cairo_pattern_add_color_stop_rgb(p, 1, 16 / 255.0, 26 / 255.0, 36 / 255.0);
        cairo_set_source(cr, p);
        cairo_paint(cr);
        cairo_pattern_destroy(p);
    };
    map[309] = [](cairo_t* cr, int, int) { Banner(cr); };
}

} // namespace ld::skinart
