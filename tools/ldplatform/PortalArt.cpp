/*
 * Renders each game's logo and background as PNG bytes with Cairo and writes them into the
 * portal's image folder. Every colour comes from a hue computed from the game id, and the
 * background's light spots are placed by a generator seeded with that id, so the same id and name
 * always give the same pictures. Each drawing method paints onto an image surface and hands it to
 * ToPng, which streams it into a string and destroys the surface. EnsureImages calls the drawing
 * methods only for files not yet on disk. ProbeImage returns fixed bytes that do not depend on the
 * drawing code.
 */
#include "PortalArt.h"

#include <cairo.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "PortalPages.h"
#include "platform/FileUtil.h"

namespace ld {
namespace {

// A font that has the Chinese glyphs; fontconfig falls back to another CJK face when it is absent.
constexpr const char* kFontFace = "WenQuanYi Zen Hei";

// Channels in 0..1, the range cairo's source and colour-stop calls take.
struct Rgb {
    double r, g, b;
};

// Hue in degrees, saturation and value in 0..1.
Rgb FromHsv(double hue, double saturation, double value) {
    // Example: hue 137, saturation 0.55, value 0.95 gives c 0.5225, x about 0.148, m 0.4275 and
    // sector 2, so (0, c, x) + m = (0.4275, 0.95, 0.576).
    const double c = value * saturation;
    const double x = c * (1 - std::fabs(std::fmod(hue / 60.0, 2.0) - 1));
    const double m = value - c;
    // The sector index needs a hue in 0..360; % 6 folds exactly 360 back to sector 0, and callers
    // keep hues below 360 with fmod.
    const int sector = static_cast<int>(hue / 60.0) % 6;
    const Rgb table[6] = {{c, x, 0}, {x, c, 0}, {0, c, x}, {0, x, c}, {x, 0, c}, {c, 0, x}};
    return {table[sector].r + m, table[sector].g + m, table[sector].b + m};
}

// Each game's own hue; neighbouring ids land far apart on the colour wheel.
double HueOf(uint32_t gid) {
    // The unsigned result stays in 0..359: gid 1 gives 137, gid 2 gives 274, gid 3 gives 411 % 360
    // = 51.
    return static_cast<double>((gid * 137u) % 360u);
}

void SetColour(cairo_t* cr, const Rgb& colour, double alpha = 1.0) {
    cairo_set_source_rgba(cr, colour.r, colour.g, colour.b, alpha);
}

// Draws `text` centred on `centreX` with its baseline at `baselineY`, shrinking the size until
// it fits `maxWidth`.
void DrawCentredText(cairo_t* cr, const std::string& text, double centreX, double baselineY, double maxWidth,
                     double size) {
    // Only font and size change here, so the colour the caller set stays in use. The loop drops
    // one point per step and stops at 8 points, drawing at that size whatever the width.
    cairo_select_font_face(cr, kFontFace, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_text_extents_t extents{};
    for (;; size -= 1) {
        cairo_set_font_size(cr, size);
        cairo_text_extents(cr, text.c_str(), &extents);
        if (extents.x_advance <= maxWidth || size <= 8) break;
    }
    // Centring uses the advance width of the final size, not the ink extents.
    cairo_move_to(cr, centreX - extents.x_advance / 2, baselineY);
    cairo_show_text(cr, text.c_str());
}

// cairo's PNG writer may call this several times; each chunk is appended to the std::string that
// ToPng passes as the closure.
cairo_status_t AppendPng(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Takes ownership of the surface and destroys it whether or not encoding succeeds; an empty result
// marks failure, which EnsureImages reports as a drawing error.
std::string ToPng(cairo_surface_t* surface) {
    std::string png;
    if (cairo_surface_write_to_png_stream(surface, AppendPng, &png) != CAIRO_STATUS_SUCCESS) png.clear();
    cairo_surface_destroy(surface);
    return png;
}

void RoundedRectangle(cairo_t* cr, double x, double y, double width, double height, double radius) {
    // new_sub_path keeps cairo from drawing a line from the current point to the first arc; the
    // quarter arcs run clockwise from the top-right corner, and close_path joins the last one to
    // the first.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + width - radius, y + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, x + width - radius, y + height - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, x + radius, y + height - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

} // namespace

// Example: gid 7 gives "7_logo.png"; the pages build their image URLs with these same functions,
// so the names on disk and in the HTML agree.
std::string CPortalArt::LogoName(uint32_t gid) {
    return std::to_string(gid) + "_logo.png";
}

std::string CPortalArt::BackgroundName(uint32_t gid) {
    return std::to_string(gid) + "_bg.png";
}

std::string CPortalArt::DrawLogo(const CDemoGame& game) {
    // RGB24 has no alpha, so the logo is opaque; gradient, glow, frame and text are painted in
    // that order, each over the last.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kLogoWidth, kLogoHeight);
    cairo_t* cr = cairo_create(surface);
    const double hue = HueOf(game.gid);
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, kLogoWidth, kLogoHeight);
    // The deep end turns the hue 40 degrees further, wrapped so FromHsv gets less than 360: hue
    // 340 gives 20.
    const Rgb light = FromHsv(hue, 0.55, 0.95), deep = FromHsv(std::fmod(hue + 40, 360), 0.75, 0.45);
    cairo_pattern_add_color_stop_rgb(gradient, 0, light.r, light.g, light.b);
    cairo_pattern_add_color_stop_rgb(gradient, 1, deep.r, deep.g, deep.b);
    cairo_set_source(cr, gradient);
    cairo_paint(cr);
    cairo_pattern_destroy(gradient);

    // A soft light from the top-left corner and a thin inner frame.
    cairo_pattern_t* glow = cairo_pattern_create_radial(20, 10, 0, 20, 10, 70);
    cairo_pattern_add_color_stop_rgba(glow, 0, 1, 1, 1, 0.35);
    cairo_pattern_add_color_stop_rgba(glow, 1, 1, 1, 1, 0);
    cairo_set_source(cr, glow);
    cairo_paint(cr);
    cairo_pattern_destroy(glow);
    // Half-pixel offsets put the 1-pixel stroke on pixel centres so it stays one pixel wide; the
    // frame is inset 4.5 on each side.
    RoundedRectangle(cr, 4.5, 4.5, kLogoWidth - 9, kLogoHeight - 9, 8);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.45);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);

    // The name with a dark shadow, and the kind of game small below it.
    cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
    // The shadow is the same name one pixel right and down, drawn first so the white text covers
    // it; both get the same width limit and so shrink to the same size.
    DrawCentredText(cr, game.name, kLogoWidth / 2.0 + 1, 50, kLogoWidth - 18, 20);
    cairo_set_source_rgb(cr, 1, 1, 1);
    DrawCentredText(cr, game.name, kLogoWidth / 2.0, 49, kLogoWidth - 18, 20);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.8);
    DrawCentredText(cr, PortalKindName(game.taskType), kLogoWidth / 2.0, 74, kLogoWidth - 18, 11);
    // cr is released before ToPng encodes the surface, and ToPng then releases the surface itself.
    cairo_destroy(cr);
    return ToPng(surface);
}

std::string CPortalArt::DrawBackground(const CDemoGame& game) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kBackgroundWidth, kBackgroundHeight);
    cairo_t* cr = cairo_create(surface);
    const double hue = HueOf(game.gid);
    // From the portal's own dark blue-grey at the top to a deep shade of the game's colour.
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, 0, kBackgroundHeight);
    const Rgb deep = FromHsv(hue, 0.6, 0.32);
    cairo_pattern_add_color_stop_rgb(gradient, 0, 0x15 / 255.0, 0x1C / 255.0, 0x23 / 255.0);
    cairo_pattern_add_color_stop_rgb(gradient, 1, deep.r, deep.g, deep.b);
    cairo_set_source(cr, gradient);
    cairo_paint(cr);
    cairo_pattern_destroy(gradient);

    // Soft light spots in the game's colour, placed by a small generator seeded with the id.
    uint32_t seed = game.gid * 2654435761u + 1;
    // seed wraps modulo 2^32, and gid 0 starts at 1. Each call keeps the top 24 bits of the new
    // state and divides by 2^24, so results lie in [0, 1).
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) / static_cast<double>(1u << 24);
    };
    for (int i = 0; i < 14; ++i) {
        // Each spot takes four values in a fixed order (x, y, radius, hue shift), so reordering
        // them moves every spot; radius spans 30..150 and the hue shift 0..60 degrees.
        const double x = next() * kBackgroundWidth, y = next() * kBackgroundHeight, radius = 30 + next() * 120;
        const Rgb spot = FromHsv(std::fmod(hue + next() * 60, 360), 0.5, 0.9);
        cairo_pattern_t* light = cairo_pattern_create_radial(x, y, 0, x, y, radius);
        cairo_pattern_add_color_stop_rgba(light, 0, spot.r, spot.g, spot.b, 0.18);
        cairo_pattern_add_color_stop_rgba(light, 1, spot.r, spot.g, spot.b, 0);
        cairo_set_source(cr, light);
        // The fill is limited to the gradient's own circle, whose rim is already fully
        // transparent.
        cairo_arc(cr, x, y, radius, 0, 2 * M_PI);
        cairo_fill(cr);
        cairo_pattern_destroy(light);
    }
    SetColour(cr, FromHsv(hue, 0.3, 1.0), 0.12);
    // The faint name sits right of centre with its baseline 70 pixels above the bottom, starting
    // at 110 points and shrinking to fit 572 pixels.
    DrawCentredText(cr, game.name, kBackgroundWidth * 0.7, kBackgroundHeight - 70, kBackgroundWidth * 0.55, 110);
    cairo_destroy(cr);
    return ToPng(surface);
}

bool CPortalArt::EnsureImages(const std::string& imagesDir, const CDemoGame& game, std::string* error) {
    // The logo is handled first, then the background. If the background fails, the logo stays on
    // disk, and the next call skips it and retries only the background.
    const std::pair<std::string, std::string (*)(const CDemoGame&)> pictures[] = {
        {LogoName(game.gid), &DrawLogo},
        {BackgroundName(game.gid), &DrawBackground},
    };
    for (const auto& [name, draw] : pictures) {
        // imagesDir is joined without a separator, so it must end with one.
        const std::string path = imagesDir + name;
        // An existing file is never redrawn, even when the game's name has changed.
        if (FileExists(path)) continue;
        const std::string png = draw(game);
        // error must be non-null whenever a picture can fail; the first failure ends the loop, so
        // later pictures are not tried.
        if (png.empty()) {
            *error = "cannot draw " + name;
            return false;
        }
        if (!WriteFileAtomic(path, png)) {
            *error = "cannot save " + path + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

std::string CPortalArt::ProbeImage() {
    // GIF89a, 1 × 1, a two-colour table, a graphic control block making colour 0 transparent,
    // and one LZW-coded pixel.
    static const unsigned char kGif[] = {
        'G',  'I',  'F',  '8',  '9',  'a',  0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,
        0x00, 0xFF, 0xFF, 0xFF, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B,
    };
    // The length constructor keeps the embedded zero bytes, which a C-string constructor would cut
    // off at the first zero.
    return std::string(reinterpret_cast<const char*>(kGif), sizeof(kGif));
}

} // namespace ld
