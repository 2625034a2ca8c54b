// Drawing helpers shared by the skin art painters: the palette of the dark skin, colour arithmetic
// for the button states, rounded shapes, gradients, CJK text, and the registry that maps a skin id
// to the function that paints it.
#pragma once

#include <cairo.h>

#include <functional>
#include <map>

namespace ld::skinart {

struct Rgb {
    double r = 0, g = 0, b = 0, a = 1;
};

constexpr Rgb Rgb255(int r, int g, int b, double a = 1.0) {
    return {r / 255.0, g / 255.0, b / 255.0, a};
}

// The palette. Background and text match the start page; the blues are the ones the windows use
// for lines, borders, menus and edits, so drawn images sit seamlessly next to filled areas.
namespace pal {
inline constexpr Rgb kPage = Rgb255(21, 28, 35);        // #151C23, page background
inline constexpr Rgb kText = Rgb255(203, 208, 193);     // #CBD0C1, ordinary text
inline constexpr Rgb kNight = Rgb255(3, 18, 31);        // skinned window body
inline constexpr Rgb kMenu = Rgb255(8, 30, 49);         // menu background
inline constexpr Rgb kEdit = Rgb255(13, 32, 50);        // edit fields
inline constexpr Rgb kLine = Rgb255(7, 34, 51);         // separator line
inline constexpr Rgb kInner = Rgb255(11, 41, 69);       // inner border
inline constexpr Rgb kSelect = Rgb255(14, 72, 110);     // selection
inline constexpr Rgb kFrame = Rgb255(34, 84, 130);      // hover frames
inline constexpr Rgb kAccent = Rgb255(38, 168, 204);    // blue-teal accent
inline constexpr Rgb kAccentHi = Rgb255(112, 214, 236); // light accent
inline constexpr Rgb kPanel = Rgb255(228, 228, 228);    // light dialog panels
inline constexpr Rgb kWhite = Rgb255(255, 255, 255);
inline constexpr Rgb kBlack = Rgb255(0, 0, 0);
inline constexpr Rgb kDanger = Rgb255(206, 64, 58);
inline constexpr Rgb kGold = Rgb255(240, 190, 70);
} // namespace pal

enum class State { Normal, Hover, Pressed, Disabled };

Rgb Mix(Rgb a, Rgb b, double t);
Rgb Lighter(Rgb c, double t);
Rgb Darker(Rgb c, double t);
Rgb Grey(Rgb c);
Rgb WithAlpha(Rgb c, double a);
// Hover is lighter, pressed darker, disabled a dim grey of the same brightness.
Rgb ForState(Rgb c, State s);

void SetColour(cairo_t* cr, Rgb c);
void SetVGrad(cairo_t* cr, double y0, double y1, Rgb top, Rgb bottom);
void SetHGrad(cairo_t* cr, double x0, double x1, Rgb left, Rgb right);
void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r);
// A rounded rectangle filled with a vertical gradient and outlined with a crisp 1-px border.
void Pill(cairo_t* cr, double x, double y, double w, double h, double r, Rgb top, Rgb bottom, Rgb border);
void Line(cairo_t* cr, double x0, double y0, double x1, double y1, Rgb c, double width = 1.0);

enum class Align { Left, Centre, Right };
// Draws UTF-8 text in the CJK face, vertically centred on cy; x is the left edge, the centre or
// the right edge by alignment. Returns the advance width.
double Text(cairo_t* cr, const char* utf8, double x, double cy, double size, Rgb c, bool bold = false,
            Align align = Align::Centre);

// Calls paint once per frame of a strip with the origin moved to the frame and the clip set to it.
void ForEachFrame(cairo_t* cr, int frameWidth, int frameHeight, int columns, int rows,
                  const std::function<void(int column, int row)>& paint);

using Painter = std::function<void(cairo_t* cr, int width, int height)>;
using PainterMap = std::map<int, Painter>;

void AddButtonArt(PainterMap& map);
void AddControlArt(PainterMap& map);
void AddFrameArt(PainterMap& map);
void AddIconArt(PainterMap& map);
void AddNavigationArt(PainterMap& map);

} // namespace ld::skinart
