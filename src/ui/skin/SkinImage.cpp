/*
 * Turns encoded image bytes into pixels Cairo can draw, and paints them. DecodePixbuf runs the
 * bytes through a GdkPixbuf loader. PixbufToBgra then repacks the loader's RGB or RGBA rows into
 * the 4-byte blue, green, red, alpha layout that both CSkinImage's ARGB32 surface and CSkinDib's
 * m_bits use. CSkinImage premultiplies once at load and keeps one surface and pattern. CSkinDib
 * keeps its own bits and rebuilds its render surface in Update whenever the bits or the colour key
 * change. Every draw ends in PaintPattern, which maps a source rectangle onto a destination
 * rectangle through a pattern matrix.
 */
#include "ui/skin/SkinImage.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace ld {

namespace {

// Pixbufs hold straight (not premultiplied) RGB or RGBA bytes; a DIB holds blue, green, red, alpha.
void PixbufToBgra(GdkPixbuf* pixbuf, uint8_t* out, bool premultiply) {
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    // Input rows may be padded past width * channels, so they are stepped by the row stride;
    // output rows are packed at width * 4 bytes, the pitch both image kinds expect.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    for (int y = 0; y < height; ++y) {
        const guchar* in = pixels + static_cast<std::size_t>(y) * stride;
        uint8_t* row = out + static_cast<std::size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x, in += channels, row += 4) {
            // Three-channel images (JPEG, for example) get alpha 255 everywhere.
            unsigned a = alpha ? in[3] : 255;
            // Opaque pixels skip the multiplication, which would change nothing:
            // PremultiplyByte(200, 255) = (51000 + 127) / 255 = 200.
            if (premultiply && a != 255) {
                // Red and blue swap places here, because the pixbuf gives red first and the output
                // wants blue first. For red 255 at alpha 128: (32640 + 127) / 255 = 128.
                row[0] = PremultiplyByte(in[2], a);
                row[1] = PremultiplyByte(in[1], a);
                row[2] = PremultiplyByte(in[0], a);
            } else {
                row[0] = in[2];
                row[1] = in[1];
                row[2] = in[0];
            }
            row[3] = static_cast<uint8_t>(a);
        }
    }
}

GdkPixbuf* DecodePixbuf(const void* data, std::size_t size) {
    // Null or empty input returns before a loader is created.
    if (!data || size == 0) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    bool ok = gdk_pixbuf_loader_write(loader, static_cast<const guchar*>(data), size, &error);
    // Close runs even after a failed write so the loader finishes. The error pointer is passed
    // only when the write succeeded, because a GError that is already set must not be passed
    // again. ok stays false if either step failed.
    ok = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok;
    g_clear_error(&error);
    // The loader owns its pixbuf, so a reference is taken before the loader is released below.
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf) g_object_ref(pixbuf);
    g_object_unref(loader);
    // Only 8-bit samples with at least three channels pass, which is what PixbufToBgra's byte
    // indexing assumes.
    if (pixbuf && (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || gdk_pixbuf_get_n_channels(pixbuf) < 3)) {
        g_object_unref(pixbuf);
        return nullptr;
    }
    return pixbuf;
}

// Paints the source rectangle of a pattern's surface into the destination rectangle. A whole image
// that is resized is filtered smoothly with its edges padded; parts and 1:1 copies are sampled
// without filtering, so that stretched strips repeat their exact pixels and never pick up
// neighbouring cells of a frame strip.
void PaintPattern(cairo_t* cr, cairo_pattern_t* pattern, int imageWidth, int imageHeight, const SkinRect& dest,
                  const SkinRect& src, bool allowSmooth) {
    // Empty rectangles draw nothing; this also keeps the divisions below from dividing by zero.
    if (!pattern || dest.width <= 0 || dest.height <= 0 || src.width <= 0 || src.height <= 0) return;
    const double sx = static_cast<double>(src.width) / dest.width;
    const double sy = static_cast<double>(src.height) / dest.height;
    cairo_matrix_t matrix;
    // The matrix maps destination space to image space. For src {40, 0, 20, 27} onto dest {10, 5,
    // 40, 54}: sx = 0.5 and x0 = 40 - 10 * 0.5 = 35, so dest x 10 reads image x 40 and dest x 50
    // reads image x 60.
    cairo_matrix_init(&matrix, sx, 0, 0, sy, src.x - dest.x * sx, src.y - dest.y * sy);
    cairo_pattern_set_matrix(pattern, &matrix);
    const bool whole = src.x == 0 && src.y == 0 && src.width == imageWidth && src.height == imageHeight;
    const bool resized = src.width != dest.width || src.height != dest.height;
    // Smoothing needs all three conditions. With nearest sampling and EXTEND_NONE, only the mapped
    // source pixels can land inside the filled destination rectangle.
    if (allowSmooth && whole && resized) {
        cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    } else {
        cairo_pattern_set_filter(pattern, CAIRO_FILTER_NEAREST);
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_NONE);
    }
    // save and restore keep the operator and source from leaking into the caller's Cairo state.
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source(cr, pattern);
    cairo_rectangle(cr, dest.x, dest.y, dest.width, dest.height);
    cairo_fill(cr);
    cairo_restore(cr);
}

} // namespace

// Counts of zero or less give an empty rectangle, which PaintPattern ignores. For image 156
// (340x27), column 2 of 4 gives {170, 0, 85, 27}. The column and row are not range-checked.
SkinRect SkinFrameRect(int imageWidth, int imageHeight, int column, int columns, int row, int rows) {
    if (columns <= 0 || rows <= 0) return {};
    const int w = imageWidth / columns;
    const int h = imageHeight / rows;
    return {column * w, row * h, w, h};
}

// ---- CSkinImage ----

CSkinImage::CSkinImage(cairo_surface_t* surface, int width, int height)
    : m_surface(surface), m_pattern(cairo_pattern_create_for_surface(surface)), m_width(width), m_height(height) {}

CSkinImage::~CSkinImage() {
    cairo_pattern_destroy(m_pattern);
    cairo_surface_destroy(m_surface);
}

std::unique_ptr<CSkinImage> CSkinImage::FromPixbuf(GdkPixbuf* pixbuf) {
    if (!pixbuf) return nullptr;
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // PixbufToBgra writes rows packed at width * 4 bytes, so a surface with any other stride is
    // refused rather than filled out of line.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS || cairo_image_surface_get_stride(surface) != width * 4) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    // Cairo requires a flush before its pixels are written directly, and mark_dirty afterwards so
    // it rereads them. Premultiplying is required because ARGB32 surfaces hold premultiplied
    // colour.
    cairo_surface_flush(surface);
    PixbufToBgra(pixbuf, cairo_image_surface_get_data(surface), true);
    cairo_surface_mark_dirty(surface);
    return std::unique_ptr<CSkinImage>(new CSkinImage(surface, width, height));
}

std::unique_ptr<CSkinImage> CSkinImage::Decode(const void* data, std::size_t size) {
    GdkPixbuf* pixbuf = DecodePixbuf(data, size);
    if (!pixbuf) return nullptr;
    // The pixels are copied into the surface, so the pixbuf is released right after conversion.
    auto image = FromPixbuf(pixbuf);
    g_object_unref(pixbuf);
    return image;
}

std::unique_ptr<CSkinImage> CSkinImage::LoadFile(const std::string& path) {
    gchar* contents = nullptr;
    gsize length = 0;
    // An unreadable file yields null; the read error is discarded.
    if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return nullptr;
    auto image = Decode(contents, length);
    g_free(contents);
    return image;
}

void CSkinImage::Draw(cairo_t* cr, int x, int y) const {
    // Destination and source have the same size here, so the copy is 1:1 with nearest sampling.
    PaintPattern(cr, m_pattern, m_width, m_height, {x, y, m_width, m_height}, {0, 0, m_width, m_height}, true);
}

void CSkinImage::DrawStretched(cairo_t* cr, const SkinRect& dest) const {
    PaintPattern(cr, m_pattern, m_width, m_height, dest, {0, 0, m_width, m_height}, true);
}

void CSkinImage::DrawPart(cairo_t* cr, const SkinRect& dest, const SkinRect& src) const {
    PaintPattern(cr, m_pattern, m_width, m_height, dest, src, true);
}

// A frame is a part of the image, so it is sampled without filtering and never mixes in its
// neighbours.
void CSkinImage::DrawFrame(cairo_t* cr, int x, int y, int column, int columns, int row, int rows) const {
    SkinRect src = SkinFrameRect(m_width, m_height, column, columns, row, rows);
    DrawPart(cr, {x, y, src.width, src.height}, src);
}

// ---- CSkinDib ----

CSkinDib::CSkinDib(int width, int height, bool hasAlpha, bool premultiplied)
    : m_width(width), m_height(height), m_hasAlpha(hasAlpha), m_premultiplied(premultiplied),
      m_bits(static_cast<std::size_t>(width) * height * 4, 0) {}

CSkinDib::~CSkinDib() {
    ReleaseRender();
}

std::unique_ptr<CSkinDib> CSkinDib::Create(int width, int height, bool hasAlpha, bool premultiplied) {
    // Sizes outside 1 to 32767 in either direction return null.
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767) return nullptr;
    // Premultiplication only means something with alpha, so opaque images always record it as
    // false.
    std::unique_ptr<CSkinDib> dib(new CSkinDib(width, height, hasAlpha, premultiplied && hasAlpha));
    // Update makes the blank image drawable at once: transparent black with alpha, black without.
    dib->Update();
    return dib;
}

std::unique_ptr<CSkinDib> CSkinDib::FromPixbuf(GdkPixbuf* pixbuf, bool premultiply) {
    if (!pixbuf) return nullptr;
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    std::unique_ptr<CSkinDib> dib(
        new CSkinDib(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), alpha, premultiply && alpha));
    PixbufToBgra(pixbuf, dib->m_bits.data(), dib->m_premultiplied);
    dib->Update();
    return dib;
}

std::unique_ptr<CSkinDib> CSkinDib::Decode(const void* data, std::size_t size, bool premultiply) {
    GdkPixbuf* pixbuf = DecodePixbuf(data, size);
    if (!pixbuf) return nullptr;
    auto dib = FromPixbuf(pixbuf, premultiply);
    g_object_unref(pixbuf);
    return dib;
}

void CSkinDib::SetTransparentColour(uint32_t rgb) {
    // Only the low 24 bits count, so 0xFF00FF00 keys the colour 0x00FF00.
    m_transparent = rgb & 0xFFFFFF;
    Update();
}

void CSkinDib::ClearTransparentColour() {
    m_transparent.reset();
    Update();
}

void CSkinDib::ReleaseRender() {
    if (m_pattern) cairo_pattern_destroy(m_pattern);
    if (m_surface) cairo_surface_destroy(m_surface);
    m_pattern = nullptr;
    m_surface = nullptr;
}

// Builds the form the blit rule draws from. Only two cases need a copy of the pixels: a colour key
// (matching pixels become fully transparent, all others opaque) and straight alpha (Cairo blends
// premultiplied colours only). Premultiplied and opaque images are drawn from their own bits.
void CSkinDib::Update() {
    // The old surface points into m_bits or m_render, and the resize below may move m_render, so
    // it is released first.
    ReleaseRender();
    const std::size_t count = static_cast<std::size_t>(m_width) * m_height;
    uint8_t* source = m_bits.data();
    cairo_format_t format = m_hasAlpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24;
    if (m_transparent) {
        m_render.resize(count * 4);
        // The key is split to match the pixel byte order: 0xFF8000 gives kb 0x00, kg 0x80, kr
        // 0xFF.
        const uint8_t kb = *m_transparent & 0xFF, kg = (*m_transparent >> 8) & 0xFF, kr = *m_transparent >> 16;
        for (std::size_t i = 0; i < count * 4; i += 4) {
            // The alpha byte is ignored. Pixels matching the key become all zero (transparent);
            // all others are copied unmultiplied at alpha 255, which is already valid
            // premultiplied colour.
            bool key = m_bits[i] == kb && m_bits[i + 1] == kg && m_bits[i + 2] == kr;
            m_render[i] = key ? 0 : m_bits[i];
            m_render[i + 1] = key ? 0 : m_bits[i + 1];
            m_render[i + 2] = key ? 0 : m_bits[i + 2];
            m_render[i + 3] = key ? 0 : 255;
        }
        source = m_render.data();
        // ARGB32 is used even for images without alpha, since the key needs transparency.
        format = CAIRO_FORMAT_ARGB32;
    } else if (m_hasAlpha && !m_premultiplied) {
        m_render.resize(count * 4);
        for (std::size_t i = 0; i < count * 4; i += 4) {
            const unsigned a = m_bits[i + 3];
            m_render[i] = PremultiplyByte(m_bits[i], a);
            m_render[i + 1] = PremultiplyByte(m_bits[i + 1], a);
            m_render[i + 2] = PremultiplyByte(m_bits[i + 2], a);
            m_render[i + 3] = static_cast<uint8_t>(a);
        }
        source = m_render.data();
    } else {
        m_render.clear();
        m_render.shrink_to_fit();
    }
    // The surface borrows the bytes without copying them, so any change through Bits() needs
    // Update before the next draw.
    m_surface = cairo_image_surface_create_for_data(source, format, m_width, m_height, Pitch());
    m_pattern = cairo_pattern_create_for_surface(m_surface);
}

void SkinBlit(cairo_t* cr, int xDest, int yDest, int wDest, int hDest, const CSkinDib& dib, int xSrc, int ySrc,
              int wSrc, int hSrc) {
    // Stretching repeats pixels, as a bitmap stretch does: strips stretched between caps stay exact,
    // and a colour key never bleeds into its neighbours.
    PaintPattern(cr, dib.RenderPattern(), dib.Width(), dib.Height(), {xDest, yDest, wDest, hDest},
                 {xSrc, ySrc, wSrc, hSrc}, false);
}

void SkinBlit(cairo_t* cr, int x, int y, const CSkinDib& dib) {
    SkinBlit(cr, x, y, dib.Width(), dib.Height(), dib, 0, 0, dib.Width(), dib.Height());
}

void SkinBlitFrame(cairo_t* cr, int x, int y, const CSkinDib& dib, int column, int columns, int row, int rows) {
    SkinRect src = SkinFrameRect(dib.Width(), dib.Height(), column, columns, row, rows);
    // The cut frame is drawn 1:1 at its natural size.
    SkinBlit(cr, x, y, src.width, src.height, dib, src.x, src.y, src.width, src.height);
}

} // namespace ld
