/*
 * Decodes the picture at a path and, when its size differs from width by height, scales it
 * bilinearly, encodes it as JPEG at quality 90 and rewrites the same path.
 */
#include "ui/games/GamePictureFit.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string_view>

#include "platform/FileUtil.h"

namespace ld {

bool FitPictureToFrame(const std::string& path, int width, int height) {
    GError* error = nullptr;
    GdkPixbuf* picture = gdk_pixbuf_new_from_file(path.c_str(), &error);
    // Only a null picture marks failure; the error is freed either way.
    if (error) g_error_free(error);
    if (!picture) return false;
    bool ok = true;
    // A picture already at this size returns true with no write.
    if (gdk_pixbuf_get_width(picture) != width || gdk_pixbuf_get_height(picture) != height) {
        GdkPixbuf* scaled = gdk_pixbuf_scale_simple(picture, width, height, GDK_INTERP_BILINEAR);
        gchar* bytes = nullptr;
        gsize size = 0;
        ok = scaled && gdk_pixbuf_save_to_buffer(scaled, &bytes, &size, "jpeg", nullptr, "quality", "90", nullptr);
        // The picture is replaced whole, so a reader never sees half a file.
        ok = ok && WriteFileAtomic(path, std::string_view(bytes, size));
        g_free(bytes);
        if (scaled) g_object_unref(scaled);
    }
    g_object_unref(picture);
    return ok;
}

} // namespace ld
