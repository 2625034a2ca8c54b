// The picture scaler over real JPEG files in a temporary folder.
#include "ui/games/GamePictureFit.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/TempDir.h"

namespace ld {
namespace {

// Encodes a flat-coloured picture of the given size with gdk-pixbuf's own JPEG writer, so the
// tests work on real JPEG bytes whose size is known. The encoded buffer is copied into the string
// before `g_free`, and the pixbuf reference is dropped.
std::string Jpeg(int width, int height) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, 0x3366ccff);
    gchar* bytes = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &bytes, &size, "jpeg", nullptr, nullptr));
    std::string jpeg(bytes, size);
    g_free(bytes);
    g_object_unref(pixbuf);
    return jpeg;
}

// Reads only the header's width and height; a null result means gdk-pixbuf did not recognise the
// file, and the test stops at once.
void ExpectSize(const std::string& path, int width, int height) {
    int w = 0, h = 0;
    ASSERT_NE(gdk_pixbuf_get_file_info(path.c_str(), &w, &h), nullptr) << path;
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
}

TEST(GamePictureFit, PicturesAreScaledToTheFrameAndFramedOnesKeptByteForByte) {
    ldtest::CTempDir dir;
    const std::string big = dir / "big.jpg", framed = dir / "framed.jpg";
    ldtest::WriteFile(big, Jpeg(300, 200));
    const std::string framedBytes = Jpeg(176, 131);
    ldtest::WriteFile(framed, framedBytes);
    EXPECT_TRUE(FitPictureToFrame(big, 176, 131));
    ExpectSize(big, 176, 131);
    // The picture is already exactly 176×131. JPEG is lossy, so re-encoding would almost surely
    // change the bytes; unchanged bytes show the file was left unwritten.
    EXPECT_TRUE(FitPictureToFrame(framed, 176, 131));
    EXPECT_EQ(ldtest::ReadFile(framed), framedBytes);
    // What cannot be read is left alone.
    ldtest::WriteFile(dir / "broken.jpg", "not a picture");
    EXPECT_FALSE(FitPictureToFrame(dir / "broken.jpg", 176, 131));
    EXPECT_EQ(ldtest::ReadFile(dir / "broken.jpg"), "not a picture");
    // A missing file yields false, and no file is created in its place.
    EXPECT_FALSE(FitPictureToFrame(dir / "missing.jpg", 176, 131));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.jpg"));
}

} // namespace
} // namespace ld
