// The two kinds of skin image and how they are drawn with Cairo.
//
// CSkinImage is the toolkit's "GDI+ image": a decoded picture held as a premultiplied ARGB32
// Cairo surface, always drawn source-over with its per-pixel alpha, whole, stretched or in parts
// (a source rectangle onto a destination rectangle, in pixels).
//
// CSkinDib is the "DIB image": 32-bit top-down pixels in memory (blue, green, red, alpha bytes,
// the byte order of a Cairo ARGB32 surface on this little-endian platform) with width, height,
// pitch, bits per pixel, a has-alpha flag, an optional transparent colour and optionally
// premultiplied alpha. It is drawn by the skin blit rule (SkinBlit):
//   - a transparent colour is set: pixels of exactly that colour are not drawn, all others are
//     copied opaque (the alpha bytes are ignored);
//   - otherwise, the image has alpha: source-over with the per-pixel alpha;
//   - otherwise: a plain copy.
// A CSkinImage resized as a whole is filtered smoothly (its edges padded); parts of it, and DIB
// images always, are stretched by repeating pixels, so that strips between caps stay exact and
// neighbouring frames never bleed in.
// Both kinds decode once and prepare the form Cairo draws from once (when loaded, or when the
// pixels or the transparent colour change); drawing allocates nothing of its own.
//
// Thread: images are plain objects; the shared ones (SkinResources.h) belong to the UI thread.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GdkPixbuf GdkPixbuf;

namespace ld {

struct SkinRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A colour as 0xRRGGBB, the form transparent colours are given in.
constexpr uint32_t SkinRgb(int r, int g, int b) {
    return (static_cast<uint32_t>(r & 0xFF) << 16) | (static_cast<uint32_t>(g & 0xFF) << 8) |
           static_cast<uint32_t>(b & 0xFF);
}

// value * alpha / 255, rounded: the premultiplication of one colour byte.
constexpr uint8_t PremultiplyByte(unsigned value, unsigned alpha) {
    return static_cast<uint8_t>((value * alpha + 127) / 255);
}

// The frame (column, row) of an image cut into columns x rows equal cells.
SkinRect SkinFrameRect(int imageWidth, int imageHeight, int column, int columns, int row = 0, int rows = 1);

class CSkinImage {
public:
    // Decodes PNG, JPEG or GIF bytes (the first frame of an animation); null when they do not decode.
    static std::unique_ptr<CSkinImage> Decode(const void* data, std::size_t size);
    static std::unique_ptr<CSkinImage> LoadFile(const std::string& path);
    static std::unique_ptr<CSkinImage> FromPixbuf(GdkPixbuf* pixbuf);

    ~CSkinImage();
    CSkinImage(const CSkinImage&) = delete;
    CSkinImage& operator=(const CSkinImage&) = delete;

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    // The premultiplied ARGB32 surface; owned by the image.
    cairo_surface_t* Surface() const { return m_surface; }

    void Draw(cairo_t* cr, int x, int y) const;
    void DrawStretched(cairo_t* cr, const SkinRect& dest) const;
    // Draws the source rectangle of the image into the destination rectangle, stretching as needed.
    void DrawPart(cairo_t* cr, const SkinRect& dest, const SkinRect& src) const;
    // Draws frame (column, row) of a columns x rows strip at its natural size.
    void DrawFrame(cairo_t* cr, int x, int y, int column, int columns, int row = 0, int rows = 1) const;

private:
    CSkinImage(cairo_surface_t* surface, int width, int height);

    cairo_surface_t* m_surface;
    cairo_pattern_t* m_pattern; // reused by every draw
    int m_width;
    int m_height;
};

class CSkinDib {
public:
    // Decodes PNG, JPEG or GIF bytes into 32-bit pixels; premultiplies them when asked and the image
    // has alpha. Null when the bytes do not decode.
    static std::unique_ptr<CSkinDib> Decode(const void* data, std::size_t size, bool premultiply);
    static std::unique_ptr<CSkinDib> FromPixbuf(GdkPixbuf* pixbuf, bool premultiply);
    // A blank image (all bytes zero) for callers that fill the pixels themselves and then call Update.
    static std::unique_ptr<CSkinDib> Create(int width, int height, bool hasAlpha, bool premultiplied);

    ~CSkinDib();
    CSkinDib(const CSkinDib&) = delete;
    CSkinDib& operator=(const CSkinDib&) = delete;

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int Pitch() const { return m_width * 4; }
    int BitsPerPixel() const { return 32; }
    bool HasAlpha() const { return m_hasAlpha; }
    bool Premultiplied() const { return m_premultiplied; }
    std::optional<uint32_t> TransparentColour() const { return m_transparent; }

    // The pixels, top row first, Pitch() bytes a row, each pixel blue, green, red, alpha.
    uint8_t* Bits() { return m_bits.data(); }
    const uint8_t* Bits() const { return m_bits.data(); }

    void SetTransparentColour(uint32_t rgb);
    void ClearTransparentColour();
    // Prepares the drawing form again after the pixels were changed through Bits().
    void Update();

    // The surface the blit rule draws from (prepared by Update); owned by the image.
    cairo_surface_t* RenderSurface() const { return m_surface; }
    cairo_pattern_t* RenderPattern() const { return m_pattern; }

private:
    CSkinDib(int width, int height, bool hasAlpha, bool premultiplied);
    void ReleaseRender();

    int m_width;
    int m_height;
    bool m_hasAlpha;
    bool m_premultiplied;
    std::optional<uint32_t> m_transparent;
    std::vector<uint8_t> m_bits;
    // A premultiplied or colour-keyed copy of m_bits, only when m_bits cannot be drawn as they are.
    std::vector<uint8_t> m_render;
    cairo_surface_t* m_surface = nullptr;
    cairo_pattern_t* m_pattern = nullptr;
};

// Draws the source rectangle of the image into the destination rectangle by the skin blit rule.
void SkinBlit(cairo_t* cr, int xDest, int yDest, int wDest, int hDest, const CSkinDib& dib, int xSrc, int ySrc,
              int wSrc, int hSrc);
// The whole image at its natural size.
void SkinBlit(cairo_t* cr, int x, int y, const CSkinDib& dib);
// Frame (column, row) of a columns x rows strip at its natural size.
void SkinBlitFrame(cairo_t* cr, int x, int y, const CSkinDib& dib, int column, int columns, int row = 0, int rows = 1);

} // namespace ld
