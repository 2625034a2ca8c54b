// Controls: scroll bar arrows and thumb, the progress bar pieces, the level bar and badges, the
// game list item images and the web game toolbar.
#include "SkinPaint.h"

#include <cmath>
#include <string>

namespace ld::skinart {

namespace {

void ScrollArrow(cairo_t* cr, bool up) {
    // The button fills rows 1 to 18 of a 16-pixel-wide frame.
    Pill(cr, 0, 1, 16, 18, 3, Rgb255(34, 50, 64), Rgb255(26, 38, 50), Rgb255(48, 70, 88));
    // Swapping tip and base flips the same triangle: up puts the point at y = 7.5 with the base at
    // 12.5.
    double tip = up ? 7.5 : 12.5, base = up ? 12.5 : 7.5;
    cairo_move_to(cr, 8, tip);
    cairo_line_to(cr, 12.5, base);
    cairo_line_to(cr, 3.5, base);
    cairo_close_path(cr);
    SetColour(cr, pal::kText);
    cairo_fill(cr);
}

// The thumb varies only across its width, so that row 10 stretched between the caps matches the
// rows it replaces.
void ScrollThumb(cairo_t* cr, int w, int h) {
    // Insets of 2.5 on each side leave a 5-pixel margin, and 0.5 at top and bottom places the
    // 1-pixel outline on whole pixels.
    RoundRect(cr, 2.5, 0.5, w - 5, h - 1, 5.5);
    SetHGrad(cr, 2, w - 2, Rgb255(84, 118, 144), Rgb255(58, 86, 110));
    cairo_fill_preserve(cr);
    SetColour(cr, Rgb255(96, 136, 164));
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    // The highlight stops 5 pixels short of each end, so it stays clear of the rounded caps.
    Line(cr, 4, 5, 4, h - 5, WithAlpha(pal::kWhite, 0.18));
}

void ProgressPieces(cairo_t* cr) {
    // Track: one rounded bar over columns 0-39, whose halves are the two ends.
    Pill(cr, 0, 1, 40, 17, 8, Rgb255(8, 18, 28), Rgb255(16, 30, 42), Rgb255(44, 66, 84));
    // Fill: one rounded bar over columns 40-59, inset so that it sits inside the track.
    RoundRect(cr, 40, 5, 20, 9, 4.5);
    SetVGrad(cr, 5, 14, pal::kAccentHi, Rgb255(26, 132, 182));
    cairo_fill(cr);
    Line(cr, 44, 6, 56, 6, WithAlpha(pal::kWhite, 0.45));
    // Stripe: a light band laid over the fill every 30 pixels.
    SetColour(cr, WithAlpha(pal::kWhite, 0.28));
    // Only a 2x7 band at column 60 is drawn, and it stays inside the fill's vertical range of 5 to
    // 14.
    cairo_rectangle(cr, 60, 6, 2, 7);
    cairo_fill(cr);
}

void LevelBadges(cairo_t* cr) {
    // 31 frames for levels 1 to 31, in three colour bands: cyan up to 10, blue up to 20, and gold
    // after that. Column 14 gives level 15, a blue badge reading "V15".
    ForEachFrame(cr, 30, 16, 31, 1, [&](int column, int) {
        int level = column + 1;
        Rgb top = level <= 10 ? Rgb255(60, 190, 214) : level <= 20 ? Rgb255(96, 132, 230) : Rgb255(250, 210, 96);
        Rgb bottom = level <= 10 ? Rgb255(20, 120, 160) : level <= 20 ? Rgb255(52, 72, 170) : Rgb255(206, 140, 30);
        Pill(cr, 0, 1, 30, 14, 4, top, bottom, Darker(bottom, 0.3));
        std::string text = "V" + std::to_string(level);
        // Gold badges take dark brown text; the others take white.
        Text(cr, text.c_str(), 15, 8, 10, level > 20 ? Rgb255(60, 34, 0) : pal::kWhite, true);
    });
}

void Speaker(cairo_t* cr, bool muted, Rgb ink) {
    SetColour(cr, ink);
    cairo_move_to(cr, 3, 7);
    cairo_line_to(cr, 6, 7);
    cairo_line_to(cr, 10, 3.5);
    cairo_line_to(cr, 10, 14.5);
    cairo_line_to(cr, 6, 11);
    cairo_line_to(cr, 3, 11);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_set_line_width(cr, 1.4);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // Muted draws a cross in place of the sound waves and returns before the arcs.
    if (muted) {
        cairo_move_to(cr, 12.5, 6.5);
        cairo_line_to(cr, 17.5, 11.5);
        cairo_move_to(cr, 17.5, 6.5);
        cairo_line_to(cr, 12.5, 11.5);
        cairo_stroke(cr);
        return;
    }
    // Two arcs spanning ±60° about the speaker's front, with radii 3.5 and 6.5.
    cairo_arc(cr, 10, 9, 3.5, -M_PI / 3, M_PI / 3);
    cairo_stroke(cr);
    cairo_arc(cr, 10, 9, 6.5, -M_PI / 3, M_PI / 3);
    cairo_stroke(cr);
}

void Padlock(cairo_t* cr, bool locked, Rgb ink) {
    SetColour(cr, ink);
    cairo_set_line_width(cr, 1.6);
    // Unlocked shifts the shackle 3.5 pixels right and stops its right leg at y = 6.5, above the
    // body at 7.5, so it looks open; locked runs it down to 8.
    double shift = locked ? 0 : 3.5;
    cairo_arc(cr, 8 + shift, 6, 3, M_PI, 2 * M_PI);
    cairo_line_to(cr, 11 + shift, locked ? 8 : 6.5);
    cairo_move_to(cr, 5 + shift, 6);
    cairo_line_to(cr, 5 + shift, 8);
    cairo_stroke(cr);
    RoundRect(cr, 3, 7.5, 10, 7, 1.5);
    cairo_fill(cr);
}

Rgb IconInk(State s) {
    // Hover and Pressed get accent tones, and every other state gets the plain text colour.
    return s == State::Hover ? pal::kAccentHi : s == State::Pressed ? Darker(pal::kAccent, 0.15) : pal::kText;
}

} // namespace

void AddControlArt(PainterMap& map) {
    map[173] = [](cairo_t* cr, int, int) { ScrollArrow(cr, true); };
    map[174] = [](cairo_t* cr, int, int) { ScrollArrow(cr, false); };
    map[175] = [](cairo_t* cr, int w, int h) { ScrollThumb(cr, w, h); };
    map[149] = [](cairo_t* cr, int, int) { ProgressPieces(cr); };
    map[341] = [](cairo_t* cr, int w, int h) {
        Pill(cr, 0, 0, w, h, 5.5, Rgb255(8, 18, 28), Rgb255(16, 30, 42), Rgb255(52, 80, 104));
    };
    map[342] = [](cairo_t* cr, int, int) { LevelBadges(cr); };
    map[306] = [](cairo_t* cr, int w, int h) {
        Pill(cr, 0, 0, w, h, 3, Rgb255(24, 92, 136), Rgb255(12, 58, 92), Rgb255(42, 124, 170));
        SetColour(cr, pal::kAccentHi);
        // A 3-pixel accent strip on the left edge, inset 3 pixels at top and bottom.
        cairo_rectangle(cr, 1, 3, 3, h - 6);
        cairo_fill(cr);
    };
    // The separator fades out at both ends so that the list needs no margins of its own.
    map[307] = [](cairo_t* cr, int w, int) {
        // Row 6 is a line whose alpha runs 0, 1, 0 from left to right; row 7 below is a black
        // shadow that peaks at 0.45 in the middle.
        cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, w, 0);
        cairo_pattern_add_color_stop_rgba(p, 0, 0.24, 0.35, 0.44, 0);
        cairo_pattern_add_color_stop_rgba(p, 0.5, 0.24, 0.35, 0.44, 1);
        cairo_pattern_add_color_stop_rgba(p, 1, 0.24, 0.35, 0.44, 0);
        cairo_set_source(cr, p);
        cairo_rectangle(cr, 0, 6, w, 1);
        cairo_fill(cr);
        // cairo_set_source holds its own reference, so destroying the pattern here releases only
        // this one.
        cairo_pattern_destroy(p);
        SetHGrad(cr, 0, w / 2.0, WithAlpha(pal::kBlack, 0), WithAlpha(pal::kBlack, 0.45));
        cairo_rectangle(cr, 0, 7, w / 2.0, 1);
        cairo_fill(cr);
        SetHGrad(cr, w / 2.0, w, WithAlpha(pal::kBlack, 0.45), WithAlpha(pal::kBlack, 0));
        cairo_rectangle(cr, w / 2.0, 7, w / 2.0, 1);
        cairo_fill(cr);
    };
    map[347] = [](cairo_t* cr, int w, int h) {
        Pill(cr, 0, 0, w, h, 6, WithAlpha(pal::kBlack, 0.30), WithAlpha(pal::kBlack, 0.45),
             WithAlpha(pal::kWhite, 0.14));
        // The half-pixel x values make the 1-pixel dividers sharp.
        for (double x : {62.5, 97.5})
            Line(cr, x, 7, x, h - 7, WithAlpha(pal::kWhite, 0.12));
    };
    map[348] = [](cairo_t* cr, int, int) {
        // Three frames by state, each an open circle with an arrow head, drawn the same way as the
        // browser refresh glyph.
        ForEachFrame(cr, 18, 20, 3, 1, [&](int column, int) {
            Rgb ink = IconInk(static_cast<State>(column));
            cairo_arc(cr, 9, 10.5, 5.5, -M_PI / 6, 3 * M_PI / 2);
            SetColour(cr, ink);
            cairo_set_line_width(cr, 1.8);
            cairo_stroke(cr);
            cairo_move_to(cr, 12.5, 5);
            cairo_line_to(cr, 8.5, 2);
            cairo_line_to(cr, 8.5, 8);
            cairo_close_path(cr);
            cairo_fill(cr);
        });
    };
    map[325] = [](cairo_t* cr, int, int) {
        // Columns give the state's ink colour, and row 1 is the muted speaker.
        ForEachFrame(cr, 20, 18, 3, 2, [&](int column, int row) { Speaker(cr, row == 1, IconInk(State(column))); });
    };
    map[563] = [](cairo_t* cr, int, int) {
        // Row 1 is the locked padlock, and row 0 the open one.
        ForEachFrame(cr, 16, 16, 3, 2, [&](int column, int row) { Padlock(cr, row == 1, IconInk(State(column))); });
    };
}

} // namespace ld::skinart
