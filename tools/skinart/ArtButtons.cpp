// Buttons: check and radio glyphs, text-button faces, caption and browser buttons, tabs, the
// download action button and the small close boxes.
#include "SkinPaint.h"

#include <cmath>

namespace ld::skinart {

namespace {

// The frame index becomes the State value directly, so a painter's column order must follow the
// order of the State enumeration.
State StateOf(int frame) {
    return static_cast<State>(frame);
}

void CheckGlyph(cairo_t* cr, bool checked, bool disabled) {
    // Greys for disabled and blue for enabled; when checked, the accent-derived border applies
    // only to enabled boxes, and disabled boxes keep the grey.
    Rgb border = disabled ? Rgb255(92, 98, 104) : Rgb255(96, 146, 178);
    Rgb top = checked ? pal::kAccentHi : Rgb255(18, 42, 64);
    Rgb bottom = checked ? pal::kAccent : pal::kEdit;
    // The comma operator lets one condition fade both gradient ends.
    if (disabled) top = ForState(top, State::Disabled), bottom = ForState(bottom, State::Disabled);
    if (checked) border = disabled ? border : Darker(pal::kAccent, 0.35);
    Pill(cr, 0, 0, 13, 13, 2, top, bottom, border);
    // Unchecked boxes end with the empty 13x13 pill; the tick below runs from (3.2,6.6) down to
    // (5.6,9.0) and up to (9.9,3.8).
    if (!checked) return;
    cairo_move_to(cr, 3.2, 6.6);
    cairo_line_to(cr, 5.6, 9.0);
    cairo_line_to(cr, 9.9, 3.8);
    SetColour(cr, disabled ? Rgb255(200, 200, 200) : pal::kWhite);
    cairo_set_line_width(cr, 1.8);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
}

void RadioGlyph(cairo_t* cr, bool checked, bool disabled) {
    Rgb top = disabled ? Rgb255(70, 76, 82) : Rgb255(18, 42, 64);
    Rgb bottom = disabled ? Rgb255(56, 60, 66) : pal::kEdit;
    // A radius of 5.5 about (6,6) keeps the circle and its 1-pixel outline inside the 12x12 frame.
    cairo_arc(cr, 6, 6, 5.5, 0, 2 * M_PI);
    SetVGrad(cr, 0, 12, top, bottom);
    // fill_preserve keeps the circle path so that the outline stroke below follows the same edge.
    cairo_fill_preserve(cr);
    SetColour(cr, disabled ? Rgb255(92, 98, 104) : Rgb255(96, 146, 178));
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    if (!checked) return;
    cairo_arc(cr, 6, 6, 3, 0, 2 * M_PI);
    SetVGrad(cr, 3, 9, disabled ? Rgb255(190, 190, 190) : pal::kAccentHi,
             disabled ? Rgb255(150, 150, 150) : pal::kAccent);
    cairo_fill(cr);
}

// A light face that carries black text: readable on the dark windows and on light panels alike.
void LightFace(cairo_t* cr, int w, int h, State s, Rgb top, Rgb bottom, Rgb border) {
    // Disabled faces get a fixed grey border instead of a faded one.
    Pill(cr, 0, 0, w, h, 3, ForState(top, s), ForState(bottom, s),
         s == State::Disabled ? Rgb255(120, 124, 128) : ForState(border, s));
    // The white highlight along the top is drawn only for Normal and Hover, so pressed and
    // disabled faces look flat.
    if (s == State::Normal || s == State::Hover) Line(cr, 3, 1.5, w - 3, 1.5, WithAlpha(pal::kWhite, 0.55));
}

void TextFace(cairo_t* cr, int w, int h, Rgb top, Rgb bottom, Rgb border, const char* caption) {
    // The strip is w wide and holds 4 frames of w/4 each, one per state from column 0 to 3.
    ForEachFrame(cr, w / 4, h, 4, 1, [&](int column, int) {
        State s = StateOf(column);
        LightFace(cr, w / 4, h, s, top, bottom, border);
        // A null caption leaves a bare face that can carry other text later.
        if (!caption) return;
        Rgb ink = s == State::Disabled ? Rgb255(110, 114, 118) : Rgb255(10, 24, 34);
        // w/8 is the middle of a w/4 frame: with w = 200, frames are 50 wide and the caption sits
        // at x = 25, or 26 and one pixel lower when pressed.
        Text(cr, caption, w / 8.0 + (s == State::Pressed ? 1 : 0), h / 2.0 + (s == State::Pressed ? 1 : 0), 12, ink);
    });
}

void CaptionGlyph(cairo_t* cr, int kind, Rgb ink) {
    SetColour(cr, ink);
    cairo_set_line_width(cr, 1.5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    if (kind == 0) { // close
        cairo_move_to(cr, 12.5, 7.5);
        cairo_line_to(cr, 20.5, 15.5);
        cairo_move_to(cr, 20.5, 7.5);
        cairo_line_to(cr, 12.5, 15.5);
    } else if (kind == 1) { // minimise
        cairo_move_to(cr, 12, 14.5);
        cairo_line_to(cr, 21, 14.5);
    } else { // maximise
        // The maximise box is stroked at width 1 here, and a second line along its top edge at y =
        // 7.5 is stroked by the final stroke, which thickens the top.
        cairo_set_line_width(cr, 1);
        cairo_rectangle(cr, 12.5, 6.5, 8, 8);
        cairo_stroke(cr);
        cairo_move_to(cr, 12.5, 7.5);
        cairo_line_to(cr, 20.5, 7.5);
    }
    cairo_stroke(cr);
}

void CaptionButton(cairo_t* cr, int kind) {
    // Three 33x22 frames, one per state from column 0 to 2.
    ForEachFrame(cr, 33, 22, 3, 1, [&](int column, int) {
        State s = StateOf(column);
        Rgb back = kind == 0 ? pal::kDanger : WithAlpha(pal::kWhite, 0.14);
        // The Normal frame draws no background, only the glyph.
        if (s != State::Normal) {
            RoundRect(cr, 1, 1, 31, 20, 2);
            // When pressed, the close button darkens its red, while the other buttons use a dark
            // translucent wash instead of the light one.
            SetColour(cr, s == State::Pressed ? (kind == 0 ? Darker(back, 0.25) : WithAlpha(pal::kBlack, 0.3)) : back);
            cairo_fill(cr);
        }
        CaptionGlyph(cr, kind, s == State::Normal ? pal::kText : pal::kWhite);
    });
}

void BrowserGlyph(cairo_t* cr, int kind, Rgb ink) {
    SetColour(cr, ink);
    cairo_set_line_width(cr, 2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // The arc runs from -30° to 270° with y pointing down, which leaves a gap at the upper right;
    // the filled triangle at its top end forms the arrow head.
    if (kind == 2) { // refresh: an open circle whose end carries the arrow head
        cairo_arc(cr, 14, 14, 6, -M_PI / 6, 3 * M_PI / 2);
        cairo_stroke(cr);
        cairo_move_to(cr, 18, 8);
        cairo_line_to(cr, 13.5, 4.5);
        cairo_line_to(cr, 13.5, 11.5);
        cairo_close_path(cr);
        cairo_fill(cr);
        return;
    }
    // dir mirrors one arrow: kind 0 gives a shaft from x=20 to x=8 with its head at (8,14),
    // pointing left, and kind 1 points right.
    double dir = kind == 0 ? -1 : 1;
    cairo_move_to(cr, 14 - 6 * dir, 14);
    cairo_line_to(cr, 14 + 6 * dir, 14);
    cairo_move_to(cr, 14 + 1 * dir, 9);
    cairo_line_to(cr, 14 + 6 * dir, 14);
    cairo_line_to(cr, 14 + 1 * dir, 19);
    cairo_stroke(cr);
}

void BrowserButton(cairo_t* cr, int kind) {
    ForEachFrame(cr, 28, 28, 4, 1, [&](int column, int) {
        State s = StateOf(column);
        Rgb fill = ForState(Rgb255(24, 52, 76), s);
        // The 12.5 radius about (14,14) keeps the 1-pixel outline inside the 28x28 frame.
        cairo_arc(cr, 14, 14, 12.5, 0, 2 * M_PI);
        SetVGrad(cr, 2, 26, Lighter(fill, 0.08), fill);
        cairo_fill_preserve(cr);
        SetColour(cr, s == State::Hover ? pal::kAccent : ForState(Rgb255(52, 92, 122), s));
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        BrowserGlyph(cr, kind,
                     s == State::Disabled ? Rgb255(96, 102, 108) : (s == State::Hover ? pal::kWhite : pal::kText));
    });
}

// The half-pixel offsets put 1-pixel strokes on whole pixels. The path is not closed, so a stroke
// leaves the bottom edge open while a fill still closes it.
void TopTab(cairo_t* cr, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_move_to(cr, 0.5, h);
    // Quarter arcs from 180° to 270° and from 270° to 360° round only the two top corners.
    cairo_arc(cr, r + 0.5, r + 0.5, r, M_PI, 3 * M_PI / 2);
    cairo_arc(cr, w - r - 0.5, r + 0.5, r, 3 * M_PI / 2, 2 * M_PI);
    cairo_line_to(cr, w - 0.5, h);
}

void MainTab(cairo_t* cr, const char* caption) {
    ForEachFrame(cr, 104, 36, 3, 1, [&](int column, int) {
        // Column 0 draws only the caption, column 1 a faint translucent tab, and column 2 a
        // filled, outlined tab with an accent line across its top.
        if (column == 1) {
            TopTab(cr, 104, 36, 4);
            SetVGrad(cr, 0, 36, WithAlpha(pal::kWhite, 0.12), WithAlpha(pal::kWhite, 0.03));
            cairo_fill(cr);
        } else if (column == 2) {
            TopTab(cr, 104, 36, 4);
            SetVGrad(cr, 0, 36, Rgb255(24, 84, 122), pal::kPage);
            cairo_fill_preserve(cr);
            SetColour(cr, Rgb255(44, 104, 142));
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
            Line(cr, 4, 1, 100, 1, pal::kAccentHi, 2);
        }
        // The caption is centred at (52,19) in the 104x36 frame; the trailing flag is set only on
        // column 2.
        Text(cr, caption, 52, 19, 14, column == 0 ? pal::kText : pal::kWhite, column == 2);
    });
}

void SettingsTab(cairo_t* cr, const char* caption) {
    ForEachFrame(cr, 72, 22, 2, 1, [&](int column, int) {
        // Two 72x22 frames: column 0 is unselected and column 1 is selected.
        bool selected = column == 1;
        TopTab(cr, 72, 22, 3);
        SetVGrad(cr, 0, 22, selected ? pal::kWhite : Rgb255(214, 218, 222),
                 selected ? Rgb255(240, 243, 245) : Rgb255(194, 199, 204));
        cairo_fill_preserve(cr);
        SetColour(cr, selected ? pal::kFrame : Rgb255(150, 158, 166));
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        if (selected) Line(cr, 3, 1, 69, 1, pal::kAccent, 2);
        Text(cr, caption, 36, 12, 12, selected ? pal::kSelect : Rgb255(58, 64, 70), selected);
    });
}

// x is the glyph's left edge and cy its vertical centre; each glyph is about 9 pixels wide, so it
// ends before the caption at x = 32.
void ActionGlyph(cairo_t* cr, int row, double x, double cy, Rgb ink) {
    SetColour(cr, ink);
    if (row == 0) { // pause
        cairo_rectangle(cr, x, cy - 5, 3, 10);
        cairo_rectangle(cr, x + 5, cy - 5, 3, 10);
        cairo_fill(cr);
    } else if (row == 1) { // resume
        cairo_move_to(cr, x, cy - 5.5);
        cairo_line_to(cr, x + 9, cy);
        cairo_line_to(cr, x, cy + 5.5);
        cairo_close_path(cr);
        cairo_fill(cr);
    } else { // install: an arrow into a tray
        cairo_set_line_width(cr, 1.6);
        cairo_move_to(cr, x + 4.5, cy - 6);
        cairo_line_to(cr, x + 4.5, cy + 2);
        cairo_move_to(cr, x + 1, cy - 1.5);
        cairo_line_to(cr, x + 4.5, cy + 2);
        cairo_line_to(cr, x + 8, cy - 1.5);
        cairo_move_to(cr, x, cy + 3);
        cairo_line_to(cr, x, cy + 5.5);
        cairo_line_to(cr, x + 9, cy + 5.5);
        cairo_line_to(cr, x + 9, cy + 3);
        cairo_stroke(cr);
    }
}

void ActionButton(cairo_t* cr) {
    // captions is indexed by row, so it must hold one string for each of the 3 rows below, in the
    // same order as ActionGlyph's rows.
    const char* captions[] = {"暂停", "继续", "安装"};
    ForEachFrame(cr, 76, 26, 2, 3, [&](int column, int row) {
        // Column 0 is Normal and column 1 is Hover; row 2 gets the brighter primary colours.
        State s = column == 1 ? State::Hover : State::Normal;
        bool primary = row == 2;
        Rgb top = primary ? Rgb255(40, 150, 190) : Rgb255(20, 48, 72);
        Rgb bottom = primary ? Rgb255(22, 104, 146) : pal::kMenu;
        Pill(cr, 0, 0, 76, 26, 4, ForState(top, s), ForState(bottom, s),
             s == State::Hover ? pal::kAccentHi : pal::kFrame);
        Rgb ink = s == State::Hover || primary ? pal::kWhite : pal::kText;
        ActionGlyph(cr, row, 17, 13, ink);
        Text(cr, captions[row], 32, 13, 12, ink, false, Align::Left);
    });
}

void SmallClose(cairo_t* cr, int frameWidth, int frameHeight, double glyph, bool boxed) {
    ForEachFrame(cr, frameWidth, frameHeight, 2, 1, [&](int column, int) {
        double cx = frameWidth / 2.0, cy = frameHeight / 2.0;
        // An unboxed close mark shows a 14-pixel red square only in column 1; a boxed one has a
        // square as wide as the frame in both columns, dark in column 0 and red in column 1.
        if (boxed || column == 1) {
            double side = boxed ? frameWidth : 14;
            RoundRect(cr, cx - side / 2, cy - side / 2, side, side, 3);
            SetColour(cr, column == 1 ? pal::kDanger : WithAlpha(pal::kBlack, 0.5));
            cairo_fill(cr);
        }
        // glyph is the half-length of the cross: 3.5 on a 14x20 frame gives a 7-pixel cross
        // centred at (7,10).
        cairo_move_to(cr, cx - glyph, cy - glyph);
        cairo_line_to(cr, cx + glyph, cy + glyph);
        cairo_move_to(cr, cx + glyph, cy - glyph);
        cairo_line_to(cr, cx - glyph, cy + glyph);
        SetColour(cr, column == 1 ? pal::kWhite : Rgb255(170, 180, 188));
        cairo_set_line_width(cr, 1.5);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_stroke(cr);
    });
}

void AddGameButton(cairo_t* cr) {
    ForEachFrame(cr, 138, 21, 3, 1, [&](int column, int) {
        State s = StateOf(column);
        // A radius of 10 on a 21-pixel height makes the ends nearly semicircular.
        Pill(cr, 0, 0, 138, 21, 10, ForState(Rgb255(22, 56, 84), s), ForState(pal::kMenu, s),
             s == State::Hover ? pal::kAccent : pal::kFrame);
        // A plus sign in a filled circle centred at (17.5,10.5), with the left-aligned caption
        // starting at x = 30.
        cairo_arc(cr, 17.5, 10.5, 6.5, 0, 2 * M_PI);
        SetColour(cr, ForState(pal::kAccent, s));
        cairo_fill(cr);
        Line(cr, 14.5, 10.5, 20.5, 10.5, pal::kWhite, 1.6);
        Line(cr, 17.5, 7.5, 17.5, 13.5, pal::kWhite, 1.6);
        Text(cr, "添加本地游戏", 30, 10.5, 12, s == State::Normal ? pal::kText : pal::kWhite, false, Align::Left);
    });
}

void TileButtonFace(cairo_t* cr) {
    ForEachFrame(cr, 40, 16, 2, 1, [&](int column, int) {
        if (column == 0) {
            // Column 0 is a translucent dark face that lets the tile beneath show through, and
            // column 1 is solid accent.
            Pill(cr, 0, 0, 40, 16, 3, WithAlpha(Rgb255(10, 20, 30), 0.78), WithAlpha(Rgb255(4, 12, 20), 0.78),
                 WithAlpha(pal::kWhite, 0.28));
        } else {
            Pill(cr, 0, 0, 40, 16, 3, pal::kAccentHi, Rgb255(64, 176, 208), Rgb255(30, 120, 160));
        }
    });
}

} // namespace

void AddButtonArt(PainterMap& map) {
    // Four 13x13 frames: c%2 picks checked and c >= 2 picks disabled, giving unchecked, checked,
    // disabled unchecked and disabled checked.
    map[137] = [](cairo_t* cr, int, int) {
        ForEachFrame(cr, 13, 13, 4, 1, [&](int c, int) { CheckGlyph(cr, c % 2 == 1, c >= 2); });
    };
    map[140] = [](cairo_t* cr, int, int) {
        ForEachFrame(cr, 12, 12, 4, 1, [&](int c, int) { RadioGlyph(cr, c % 2 == 1, c >= 2); });
    };
    map[156] = [](cairo_t* cr, int w, int h) {
        TextFace(cr, w, h, Rgb255(206, 238, 247), Rgb255(122, 198, 224), Rgb255(38, 112, 152), nullptr);
    };
    map[316] = [](cairo_t* cr, int w, int h) {
        TextFace(cr, w, h, Rgb255(246, 248, 249), Rgb255(200, 212, 220), Rgb255(96, 124, 146), nullptr);
    };
    map[177] = [](cairo_t* cr, int w, int h) {
        TextFace(cr, w, h, Rgb255(246, 248, 249), Rgb255(200, 212, 220), Rgb255(96, 124, 146), "浏览");
    };
    // Painters that ignore w and h draw at fixed sizes set by their own frame dimensions.
    map[147] = [](cairo_t* cr, int, int) { CaptionButton(cr, 0); };
    map[170] = [](cairo_t* cr, int, int) { CaptionButton(cr, 1); };
    map[169] = [](cairo_t* cr, int, int) { CaptionButton(cr, 2); };
    map[171] = [](cairo_t* cr, int, int) { BrowserButton(cr, 0); };
    map[164] = [](cairo_t* cr, int, int) { BrowserButton(cr, 1); };
    map[154] = [](cairo_t* cr, int, int) { BrowserButton(cr, 2); };
    map[163] = [](cairo_t* cr, int, int) { MainTab(cr, "游戏中心"); };
    map[157] = [](cairo_t* cr, int, int) { MainTab(cr, "我的游戏"); };
    map[158] = [](cairo_t* cr, int, int) { MainTab(cr, "下载管理"); };
    map[159] = [](cairo_t* cr, int, int) { SettingsTab(cr, "下载设置"); };
    map[153] = [](cairo_t* cr, int, int) { SettingsTab(cr, "界面设置"); };
    map[326] = [](cairo_t* cr, int, int) { SettingsTab(cr, "老板键"); };
    map[188] = [](cairo_t* cr, int, int) { ActionButton(cr); };
    map[335] = [](cairo_t* cr, int, int) { SmallClose(cr, 14, 20, 3.5, false); };
    map[327] = [](cairo_t* cr, int, int) { SmallClose(cr, 22, 22, 4.5, true); };
    map[155] = [](cairo_t* cr, int, int) { AddGameButton(cr); };
    map[291] = [](cairo_t* cr, int, int) { TileButtonFace(cr); };
}

} // namespace ld::skinart
