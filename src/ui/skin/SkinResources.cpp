/*
 * Reads skin images from a bundle compiled into the program through GResource. Each id maps to a
 * PNG path, LookupSkin fetches the bytes, and the loaders decode them into CSkinImage or CSkinDib
 * or write them to a file. CSkinShared keeps one decoded result per id (and, for DIBs, per
 * premultiply choice) in function-local maps that live for the whole process. CScrollSkin shares
 * one set of scroll-bar images among all its instances by counting users: the first instance loads
 * them and the last one destroyed frees them.
 */
#include "ui/skin/SkinResources.h"

#include "ui/skin/SkinCatalog.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <cstdio>
#include <map>
#include <utility>

// Generated with the bundle (glib-compile-resources --manual-register --c-name ld_skin).
extern "C" GResource* ld_skin_get_resource(void);
extern "C" void ld_skin_register_resource(void);

namespace ld {

namespace {

// Bundle ids of the scroll-bar images loaded by CScrollSkin.
constexpr int kScrollUp = 173;
constexpr int kScrollDown = 174;
constexpr int kScrollThumb = 175;

// The compiled-in bundle. Registering it (once) also makes "resource://" addresses reach it; the
// registration is explicit because a constructor in a static library would be dropped by the linker.
GResource* SkinBundle() {
    // The lambda runs once, on the first call, so registration always happens before the first
    // lookup.
    static GResource* bundle = [] {
        ld_skin_register_resource();
        return ld_skin_get_resource();
    }();
    return bundle;
}

// The resource bytes; null when missing or empty. The caller unreferences the result.
GBytes* LookupSkin(int id) {
    GBytes* bytes =
        g_resource_lookup_data(SkinBundle(), SkinResourcePath(id).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    // An empty resource counts as missing, so no decoder or reader ever sees zero-length data.
    if (bytes && g_bytes_get_size(bytes) == 0) {
        g_bytes_unref(bytes);
        return nullptr;
    }
    return bytes;
}

// Looks up the bytes, hands them to the decoder and releases them; returns null when the resource
// is missing or the decoder returns null.
template <typename Decoded, typename DecodeFn> std::unique_ptr<Decoded> DecodeSkin(int id, DecodeFn decode) {
    GBytes* bytes = LookupSkin(id);
    if (!bytes) return nullptr;
    gsize size = 0;
    const void* data = g_bytes_get_data(bytes, &size);
    std::unique_ptr<Decoded> decoded = decode(data, size);
    g_bytes_unref(bytes);
    return decoded;
}

struct ScrollImages {
    // The number of live CScrollSkin instances; it decides when the images are loaded and freed.
    int users = 0;
    std::unique_ptr<CSkinDib> up;
    std::unique_ptr<CSkinDib> down;
    std::unique_ptr<CSkinDib> thumb;
};

ScrollImages& Scroll() {
    static ScrollImages images;
    return images;
}

} // namespace

std::string SkinResourcePath(int id) {
    // Id 192 gives kSkinResourcePrefix followed by "192.png".
    return kSkinResourcePrefix + std::to_string(id) + ".png";
}

bool ReadSkinResource(int id, std::vector<uint8_t>& bytes) {
    GBytes* data = LookupSkin(id);
    if (!data) return false;
    gsize size = 0;
    const auto* begin = static_cast<const uint8_t*>(g_bytes_get_data(data, &size));
    // Replaces the vector's contents; on failure the vector is left untouched.
    bytes.assign(begin, begin + size);
    g_bytes_unref(data);
    return true;
}

std::unique_ptr<CSkinImage> LoadSkinImage(int id) {
    return DecodeSkin<CSkinImage>(id,
                                  [](const void* data, std::size_t size) { return CSkinImage::Decode(data, size); });
}

std::unique_ptr<CSkinDib> LoadSkinDib(int id, bool premultiply) {
    return DecodeSkin<CSkinDib>(
        id, [premultiply](const void* data, std::size_t size) { return CSkinDib::Decode(data, size, premultiply); });
}

std::unique_ptr<CSkinDib> LoadSkinBitmap(int id, int width, int height) {
    // A non-positive size returns null before any lookup.
    if (width <= 0 || height <= 0) return nullptr;
    return DecodeSkin<CSkinDib>(id, [width, height](const void* data, std::size_t size) -> std::unique_ptr<CSkinDib> {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        bool ok = gdk_pixbuf_loader_write(loader, static_cast<const guchar*>(data), size, nullptr);
        // The loader is closed even after a failed write so it always finishes; the decode
        // succeeds only if both calls did.
        ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
        GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
        std::unique_ptr<CSkinDib> dib;
        if (pixbuf) {
            // A bitmap has no alpha: flatten onto black first, as a bitmap resource would be.
            GdkPixbuf* scaled =
                gdk_pixbuf_composite_color_simple(pixbuf, width, height, GDK_INTERP_BILINEAR, 255, 8, 0, 0);
            if (scaled) {
                // The composite can still carry an alpha channel, so in that case its pixels are
                // copied into a new pixbuf without one.
                GdkPixbuf* opaque = gdk_pixbuf_get_has_alpha(scaled) ? nullptr : scaled;
                if (!opaque) {
                    opaque = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
                    if (opaque) gdk_pixbuf_copy_area(scaled, 0, 0, width, height, opaque, 0, 0);
                }
                if (opaque) dib = CSkinDib::FromPixbuf(opaque, false);
                // Only the extra copy is released here; the scaled pixbuf is released on the next
                // line in every case.
                if (opaque && opaque != scaled) g_object_unref(opaque);
                g_object_unref(scaled);
            }
        }
        g_object_unref(loader);
        return dib;
    });
}

bool ExtractSkinResource(int id, const std::string& path) {
    GBytes* bytes = LookupSkin(id);
    if (!bytes) return false;
    gsize size = 0;
    const void* data = g_bytes_get_data(bytes, &size);
    bool ok = false;
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        ok = std::fwrite(data, 1, size, file) == size;
        // fclose is checked as well, because buffered data can fail to reach the file when it is
        // closed.
        ok = std::fclose(file) == 0 && ok;
    }
    g_bytes_unref(bytes);
    return ok;
}

const CSkinImage* CSkinShared::Image(int id) {
    // Only successful loads are cached, so a missing id is looked up again on every call.
    static std::map<int, std::unique_ptr<CSkinImage>> images;
    auto it = images.find(id);
    if (it != images.end()) return it->second.get();
    std::unique_ptr<CSkinImage> image = LoadSkinImage(id);
    if (!image) return nullptr;
    return images.emplace(id, std::move(image)).first->second.get();
}

const CSkinDib* CSkinShared::Dib(int id, bool premultiply) {
    // The premultiply choice is part of the key, so one id can be cached in both forms.
    static std::map<std::pair<int, bool>, std::unique_ptr<CSkinDib>> dibs;
    const auto key = std::make_pair(id, premultiply);
    auto it = dibs.find(key);
    if (it != dibs.end()) return it->second.get();
    std::unique_ptr<CSkinDib> dib = LoadSkinDib(id, premultiply);
    if (!dib) return nullptr;
    return dibs.emplace(key, std::move(dib)).first->second.get();
}

CScrollSkin::CScrollSkin() {
    ScrollImages& images = Scroll();
    // Only the first instance loads; the others share what it loaded.
    if (images.users++ == 0) {
        images.up = LoadSkinDib(kScrollUp, false);
        images.down = LoadSkinDib(kScrollDown, false);
        images.thumb = LoadSkinDib(kScrollThumb, false);
    }
}

CScrollSkin::~CScrollSkin() {
    ScrollImages& images = Scroll();
    // The last instance frees the images; pointers returned by Up, Down and Thumb are invalid
    // after that.
    if (--images.users == 0) {
        images.up.reset();
        images.down.reset();
        images.thumb.reset();
    }
}

const CSkinDib* CScrollSkin::Up() const {
    return Scroll().up.get();
}

const CSkinDib* CScrollSkin::Down() const {
    return Scroll().down.get();
}

const CSkinDib* CScrollSkin::Thumb() const {
    return Scroll().thumb.get();
}

int CScrollSkin::UseCount() {
    return Scroll().users;
}

void CScrollSkin::PaintThumb(cairo_t* cr, int x, int top, int length) const {
    const CSkinDib* thumb = Thumb();
    // The thumb image needs at least 64 rows: a top cap in rows 0-9, a stretch row at 10 and a
    // bottom cap in rows 54-63.
    if (!thumb || thumb->Height() < 64) return;
    const int w = thumb->Width();
    SkinBlit(cr, x, top, w, 10, *thumb, 0, 0, w, 10);
    SkinBlit(cr, x, top + length - 10, w, 10, *thumb, 0, 54, w, 10);
    // A length of 50 draws caps at 0..10 and 40..50 and stretches row 10 over the middle 30 rows;
    // at 20 or less there is no middle, and the caps overlap.
    if (length > 20) SkinBlit(cr, x, top + 10, w, length - 20, *thumb, 0, 10, w, 1);
}

} // namespace ld
