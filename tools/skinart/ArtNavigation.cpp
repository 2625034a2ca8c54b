// The navigation bar and page headers: section items, the search box and button, the header strip
// and the two view toggles of the game page.
#include "SkinPaint.h"

#include <cmath>

namespace ld::skinart {

namespace {

// Three 72x23 frames: plain text, then a faint accent capsule with white text, then a filled
// selection capsule with bold white text. The 9.5 radius is half the 19-px height, so the ends are
// round, and the caption is centred at the frame centre (36, 11.5).
void SectionItem(cairo_t* cr, const char* caption) {
    ForEachFrame(cr, 72, 23, 3, 1, [&](int column, int) {
        if (column == 1) {
            RoundRect(cr, 2, 2, 68, 19, 9.5);
            SetColour(cr, WithAlpha(pal::kAccent, 0.22));
            cairo_fill(cr);
        } else if (column == 2) {
            Pill(cr, 2, 2, 68, 19, 9.5, Rgb255(30, 130, 176), pal::kSelect, Rgb255(70, 170, 210));
        }
        Text(cr, caption, 36, 11.5, 13, column == 0 ? pal::kText : pal::kWhite, column == 2);
    });
}

void Magnifier(cairo_t* cr, double cx, double cy, Rgb ink) {
    cairo_arc(cr, cx - 1.5, cy - 1.5, 4.5, 0, 2 * M_PI);
    SetColour(cr, ink);
    cairo_set_line_width(cr, 1.6);
    cairo_stroke(cr);
    Line(cr, cx + 1.8, cy + 1.8, cx + 5.5, cy + 5.5, ink, 2.2);
}

// A 2x2 grid of 30x24 frames: row 1 is active and column 1 is hovered, and active wins for both
// the plate and the ink colour. The grid glyph is four 5-px squares 7 px apart; the list glyph is
// three rows, 4 px apart, each of a 2-px bullet and a 10-px bar.
void ViewToggle(cairo_t* cr, bool grid) {
    ForEachFrame(cr, 30, 24, 2, 2, [&](int column, int row) {
        bool active = row == 1, hover = column == 1;
        if (active || hover) {
            Pill(cr, 1, 1, 28, 22, 3, active ? Rgb255(28, 110, 156) : Rgb255(30, 52, 70),
                 active ? pal::kSelect : Rgb255(22, 38, 52), active ? Rgb255(70, 170, 210) : pal::kFrame);
        }
        Rgb ink = active ? pal::kWhite : (hover ? pal::kAccentHi : pal::kText);
        SetColour(cr, ink);
        if (grid) {
            for (int i = 0; i < 4; ++i) {
                cairo_rectangle(cr, 9 + (i % 2) * 7, 6 + (i / 2) * 7, 5, 5);
            }
            cairo_fill(cr);
        } else {
            for (int i = 0; i < 3; ++i) {
                cairo_rectangle(cr, 8, 7 + i * 4, 2, 2);
                cairo_rectangle(cr, 12, 7 + i * 4, 10, 2);
            }
            cairo_fill(cr);
        }
    });
}

} // namespace

void AddNavigationArt(PainterMap& map) {
    // Each section id gets the same three-state strip with its own caption.
    map[349] = [](cairo_t* cr, int, int) { SectionItem(cr, "首页"); };
    map[336] = [](cairo_t* cr, int, int) { SectionItem(cr, "单机游戏"); };
    map[337] = [](cairo_t* cr, int, int) { SectionItem(cr, "网络游戏"); };
    map[339] = [](cairo_t* cr, int, int) { SectionItem(cr, "网页游戏"); };
    map[338] = [](cairo_t* cr, int, int) { SectionItem(cr, "小游戏"); };
    map[344] = [](cairo_t* cr, int, int) { SectionItem(cr, "新游戏"); };
    map[340] = [](cairo_t* cr, int, int) { SectionItem(cr, "专题"); };
    // The search box: the edit's own colour inside, so the system edit placed at (10, 7) blends in.
    map[333] = [](cairo_t* cr, int w, int h) {
        Pill(cr, 0, 0, w, h, 12, Rgb255(10, 26, 42), pal::kEdit, Rgb255(48, 88, 118));
        // The divider at x = 167.5 is fixed, not derived from w, so its place in the box depends
        // on the catalogued width.
        Line(cr, 167.5, 5, 167.5, 20, Rgb255(38, 70, 96));
    };
    map[334] = [](cairo_t* cr, int, int) {
        // Two 17x17 frames: the normal magnifier, then the hover one in white on a translucent
        // accent disc.
        ForEachFrame(cr, 17, 17, 2, 1, [&](int column, int) {
            if (column == 1) {
                cairo_arc(cr, 8.5, 8.5, 8, 0, 2 * M_PI);
                SetColour(cr, WithAlpha(pal::kAccent, 0.35));
                cairo_fill(cr);
            }
            Magnifier(cr, 8.5, 8.5, column == 1 ? pal::kWhite : pal::kText);
        });
    };
    // The header strip: a soft vertical gradient ending in the separator line of the skin.
    map[313] = [](cairo_t* cr, int w, int h) {
        // The gradient covers every row except the last two, with a lighter first row; rows h - 2
        // and h - 1 hold the separator and a darker line below it.
        SetVGrad(cr, 0, h - 2, Rgb255(30, 44, 56), Rgb255(19, 27, 35));
        cairo_rectangle(cr, 0, 0, w, h - 2);
        cairo_fill(cr);
        SetColour(cr, Rgb255(46, 62, 76));
        cairo_rectangle(cr, 0, 0, w, 1);
        cairo_fill(cr);
        SetColour(cr, pal::kLine);
        cairo_rectangle(cr, 0, h - 2, w, 1);
        cairo_fill(cr);
        SetColour(cr, Rgb255(12, 18, 24));
        cairo_rectangle(cr, 0, h - 1, w, 1);
        cairo_fill(cr);
    };
    map[304] = [](cairo_t* cr, int, int) { ViewToggle(cr, true); };
    map[305] = [](cairo_t* cr, int, int) { ViewToggle(cr, false); };
}

} // namespace ld::skinart
