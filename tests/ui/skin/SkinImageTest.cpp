// Skin images: every catalogued image is compiled in at its documented size, frames come out of the
// right cells, and the skin blit rule's three branches and premultiplication give exact pixels.
#include "ui/skin/SkinImage.h"
#include "ui/skin/SkinCatalog.h"
#include "ui/skin/SkinResources.h"

#include "support/TempDir.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace ld {
namespace {

// Channels are plain ints rather than bytes, so the differences taken in ExpectPixel can go
// negative without wrapping. At and MakeDib move them to and from the blue, green, red, alpha byte
// order.
struct Pixel {
    int r, g, b, a;
};

// An in-memory ARGB32 canvas filled with one opaque colour.
class Canvas {
public:
    // The members are initialised in declaration order, so m_surface exists before cairo_create is
    // handed it. The colour is scaled to cairo's 0..1 range, and cairo_paint fills every pixel
    // opaque, which gives the blend tests a known background.
    Canvas(int w, int h, int r = 0, int g = 0, int b = 0)
        : m_surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)), m_cr(cairo_create(m_surface)) {
        cairo_set_source_rgb(m_cr, r / 255.0, g / 255.0, b / 255.0);
        cairo_paint(m_cr);
    }
    ~Canvas() {
        // The context is released before the surface, and each call drops the one reference this
        // object took.
        cairo_destroy(m_cr);
        cairo_surface_destroy(m_surface);
    }
    cairo_t* Cr() { return m_cr; }
    Pixel At(int x, int y) {
        // Flushing pushes pending cairo drawing into the bytes before they are read. Rows are
        // addressed by stride, not by w*4, because cairo may pad rows.
        cairo_surface_flush(m_surface);
        const uint8_t* p =
            cairo_image_surface_get_data(m_surface) + y * cairo_image_surface_get_stride(m_surface) + x * 4;
        return {p[2], p[1], p[0], p[3]};
    }

private:
    cairo_surface_t* m_surface;
    cairo_t* m_cr;
};

// Alpha is not compared. A tolerance of 0 demands an exact match, and the blend and stretch tests
// pass 1 or 2 to absorb rounding.
void ExpectPixel(Pixel p, int r, int g, int b, int tolerance = 0) {
    EXPECT_LE(std::abs(p.r - r), tolerance) << "red " << p.r << " want " << r;
    EXPECT_LE(std::abs(p.g - g), tolerance) << "green " << p.g << " want " << g;
    EXPECT_LE(std::abs(p.b - b), tolerance) << "blue " << p.b << " want " << b;
}

// A DIB whose pixels the test writes directly (blue, green, red, alpha).
std::unique_ptr<CSkinDib> MakeDib(int w, int h, bool alpha, bool premultiplied, const std::vector<Pixel>& pixels) {
    // pixels must hold at least w*h entries, laid out row after row with no padding, so this
    // relies on a pitch of w*4. Update runs after the writes so that it sees the test's values.
    auto dib = CSkinDib::Create(w, h, alpha, premultiplied);
    for (int i = 0; i < w * h; ++i) {
        uint8_t* p = dib->Bits() + i * 4;
        p[0] = pixels[i].b, p[1] = pixels[i].g, p[2] = pixels[i].r, p[3] = pixels[i].a;
    }
    dib->Update();
    return dib;
}

GdkPixbuf* OnePixelPixbuf(int r, int g, int b, int a) {
    // Creates a 1x1 pixbuf with an alpha channel and 8-bit samples. Its bytes are in red, green,
    // blue, alpha order, unlike the DIB, and the caller must g_object_unref it.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 1, 1);
    guchar* p = gdk_pixbuf_get_pixels(pixbuf);
    p[0] = r, p[1] = g, p[2] = b, p[3] = a;
    return pixbuf;
}

TEST(SkinCatalogTest, EveryImageLoadsWithItsDocumentedSizeAndFrames) {
    for (const SkinArtEntry& entry : kSkinArt) {
        SCOPED_TRACE(entry.id);
        // Whole cells only: a width that columns does not divide would leave a partial frame. Both
        // loaders must then report the catalogue size, and the DIB must be 32 bits per pixel with
        // no row padding.
        EXPECT_EQ(entry.width % entry.columns, 0);
        EXPECT_EQ(entry.height % entry.rows, 0);
        auto image = LoadSkinImage(entry.id);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->Width(), entry.width);
        EXPECT_EQ(image->Height(), entry.height);
        auto dib = LoadSkinDib(entry.id, true);
        ASSERT_NE(dib, nullptr);
        EXPECT_EQ(dib->Width(), entry.width);
        EXPECT_EQ(dib->Height(), entry.height);
        EXPECT_EQ(dib->Pitch(), entry.width * 4);
        EXPECT_EQ(dib->BitsPerPixel(), 32);
    }
}

TEST(SkinCatalogTest, SizesTheToolkitDependsOn) {
    struct Case {
        int id, width, height;
    } cases[] = {{137, 52, 13},    {140, 48, 12},   {156, 340, 27},  {173, 16, 20},   {174, 16, 20},   {175, 16, 64},
                 {202, 1600, 400}, {335, 28, 20},   {346, 24, 22},   {134, 523, 353}, {149, 62, 19},   {192, 192, 48},
                 {289, 228, 213},  {290, 176, 131}, {291, 80, 16},   {292, 81, 105},  {293, 133, 105}, {294, 58, 18},
                 {295, 180, 135},  {296, 176, 131}, {304, 60, 48},   {305, 60, 48},   {155, 414, 21},  {309, 1200, 240},
                 {306, 186, 31},   {307, 186, 14},  {313, 2, 32},    {333, 195, 25},  {334, 34, 17},   {336, 216, 23},
                 {327, 44, 22},    {328, 201, 128}, {329, 200, 128}, {330, 5, 702},   {347, 148, 28},  {348, 54, 20},
                 {325, 60, 36},    {563, 48, 32},   {147, 99, 22},   {170, 99, 22}};
    // Each fixed id is pinned to a size, so a catalogue change that resizes any of these entries
    // fails here.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const SkinArtEntry* entry = FindSkinArt(c.id);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->width, c.width);
        EXPECT_EQ(entry->height, c.height);
    }
}

TEST(SkinResourcesTest, MissingIdGivesNothing) {
    std::vector<uint8_t> bytes;
    // 99999 is not in the catalogue, and each lookup reports that by returning false or null. The
    // last check fixes the path format: a fixed folder, then the id, then .png.
    EXPECT_FALSE(ReadSkinResource(99999, bytes));
    EXPECT_EQ(LoadSkinImage(99999), nullptr);
    EXPECT_EQ(LoadSkinDib(99999, false), nullptr);
    EXPECT_EQ(CSkinShared::Image(99999), nullptr);
    EXPECT_EQ(SkinResourcePath(137), "/ldsoft/skin/137.png");
}

TEST(SkinResourcesTest, ExtractWritesTheResourceBytesUnchanged) {
    ldtest::CTempDir dir;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ReadSkinResource(301, bytes));
    // The destination is pre-filled with text, so an extract that overwrote without truncating
    // would leave a tail and the compare below would fail.
    ldtest::WriteFile(dir / "loading.gif", "older and longer content that must be truncated away entirely");
    ASSERT_TRUE(ExtractSkinResource(301, dir / "loading.gif"));
    EXPECT_EQ(ldtest::ReadFile(dir / "loading.gif"), std::string(bytes.begin(), bytes.end()));
    // Extraction fails for an unknown id, and also for a destination whose folder does not exist.
    EXPECT_FALSE(ExtractSkinResource(99999, dir / "none.png"));
    EXPECT_FALSE(ExtractSkinResource(301, dir / "no/such/folder/x.gif"));
}

TEST(SkinResourcesTest, SharedImagesAreDecodedOnce) {
    const CSkinImage* first = CSkinShared::Image(156);
    ASSERT_NE(first, nullptr);
    // A repeated call hands back the same pointer. The DIB cache is keyed on the flag as well as
    // the id, so (192, true) and (192, false) are distinct objects.
    EXPECT_EQ(CSkinShared::Image(156), first);
    const CSkinDib* dib = CSkinShared::Dib(192, true);
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(CSkinShared::Dib(192, true), dib);
    EXPECT_NE(CSkinShared::Dib(192, false), dib);
}

TEST(SkinResourcesTest, BitmapIsScaledToTheFormAndOpaque) {
    // Catalogue entry 134 is 523x353, so this call rescales it to 523x283. A zero width yields
    // null instead of an empty bitmap.
    auto bitmap = LoadSkinBitmap(134, 523, 283);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->Width(), 523);
    EXPECT_EQ(bitmap->Height(), 283);
    EXPECT_FALSE(bitmap->HasAlpha());
    EXPECT_EQ(LoadSkinBitmap(134, 0, 10), nullptr);
}

TEST(SkinResourcesTest, ScrollImagesAreCountedPerScrollBar) {
    // Needs no CScrollSkin alive when the test starts. The count follows live instances: two while
    // both exist, back to one when the inner one dies, and zero at the end.
    ASSERT_EQ(CScrollSkin::UseCount(), 0);
    {
        CScrollSkin first;
        ASSERT_NE(first.Thumb(), nullptr);
        const CSkinDib* thumb = first.Thumb();
        {
            CScrollSkin second;
            EXPECT_EQ(CScrollSkin::UseCount(), 2);
            // Both instances share one thumb object rather than each holding a copy.
            EXPECT_EQ(second.Thumb(), thumb);
        }
        EXPECT_EQ(CScrollSkin::UseCount(), 1);
        EXPECT_NE(first.Up(), nullptr);
        EXPECT_NE(first.Down(), nullptr);
        EXPECT_FALSE(thumb->Premultiplied());
    }
    EXPECT_EQ(CScrollSkin::UseCount(), 0);
    // Once the count has returned to zero, a new instance can still obtain a thumb.
    CScrollSkin again;
    EXPECT_NE(again.Thumb(), nullptr);
}

// The thumb is top cap, row 10 repeated, bottom cap: compare the painted thumb against the image's
// own rows drawn 1:1.
TEST(SkinResourcesTest, ThumbStretchesRowTenBetweenTheCaps) {
    CScrollSkin skin;
    ASSERT_NE(skin.Thumb(), nullptr);
    Canvas thumb(16, 100), reference(16, 64);
    // Paints at x 0 from row 10 for 80 rows, so the thumb covers rows 10..89. The reference is the
    // thumb image itself, drawn unscaled at the origin.
    skin.PaintThumb(thumb.Cr(), 0, 10, 80);
    SkinBlit(reference.Cr(), 0, 0, *skin.Thumb());
    for (int x = 0; x < 16; x += 3) {
        SCOPED_TRACE(x);
        // Worked mapping: thumb row 14 is 4 rows into the top cap, so it is reference row 4. Rows
        // 20 and 79 fall in the stretched body, which is reference row 10. Row 86 is 4 rows above
        // the thumb's end at 90, which is 64 - 4 = reference row 60.
        Pixel top = reference.At(x, 4), body = reference.At(x, 10), bottom = reference.At(x, 60);
        ExpectPixel(thumb.At(x, 14), top.r, top.g, top.b);
        ExpectPixel(thumb.At(x, 20), body.r, body.g, body.b);
        ExpectPixel(thumb.At(x, 79), body.r, body.g, body.b);
        ExpectPixel(thumb.At(x, 86), bottom.r, bottom.g, bottom.b);
        ExpectPixel(thumb.At(x, 95), 0, 0, 0); // below the thumb nothing is drawn
    }
}

TEST(SkinImageTest, FramesComeFromTheirCells) {
    // Four 2x2 frames across, two rows: each cell a colour of its own.
    const int cols = 4, rows = 2;
    // Cell column is x/2 and cell row is y/2. Red is column*60, giving 0, 60, 120 or 180, and
    // green is row*200. So every 2x2 cell has a colour of its own.
    std::vector<Pixel> pixels(8 * 4);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x)
            pixels[y * 8 + x] = {(x / 2) * 60, (y / 2) * 200, 7, 255};
    }
    auto dib = MakeDib(8, 4, false, false, pixels);
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < cols; ++col) {
            Canvas canvas(6, 6, 255, 255, 255);
            // Draws frame (col, row) of the 4x2 grid at (2,2) on a white 6x6 canvas. Pixels (2,2)
            // and (3,3) must take the cell colour, while (1,1) and (4,4) stay white.
            SkinBlitFrame(canvas.Cr(), 2, 2, *dib, col, cols, row, rows);
            ExpectPixel(canvas.At(2, 2), col * 60, row * 200, 7);
            ExpectPixel(canvas.At(3, 3), col * 60, row * 200, 7);
            ExpectPixel(canvas.At(4, 4), 255, 255, 255); // the frame is exactly 2x2
            ExpectPixel(canvas.At(1, 1), 255, 255, 255);
        }
    }
    // A 340 x 27 strip split into 4 frames gives frames 340/4 = 85 wide. Frame 2 therefore starts
    // at 2*85 = 170, at the full height of 27.
    SkinRect r = SkinFrameRect(340, 27, 2, 4);
    EXPECT_EQ(r.x, 170);
    EXPECT_EQ(r.width, 85);
    EXPECT_EQ(r.height, 27);
}

// The check-box strip: unchecked, checked, disabled unchecked, disabled checked.
TEST(SkinImageTest, CheckStripFramesAreInTheDocumentedOrder) {
    const CSkinImage* strip = CSkinShared::Image(137);
    ASSERT_NE(strip, nullptr);
    Pixel centre[4];
    for (int i = 0; i < 4; ++i) {
        Canvas canvas(13, 13, 21, 28, 35);
        // The frame order is checked through one centre pixel per frame, sampled at (7,4) over a
        // dark background.
        strip->DrawFrame(canvas.Cr(), 0, 0, i, 4);
        centre[i] = canvas.At(7, 4);
    }
    EXPECT_LT(centre[0].r + centre[0].g + centre[0].b, 200); // a dark empty box
    EXPECT_GT(centre[1].b, centre[1].r + 60);                // the accent-filled checked box
    for (int i : {2, 3}) {
        EXPECT_LE(std::abs(centre[i].r - centre[i].g), 12) << i; // disabled frames are grey
        EXPECT_LE(std::abs(centre[i].g - centre[i].b), 12) << i;
    }
    EXPECT_GT(centre[3].r, centre[2].r); // the disabled checked box is the lighter one
}

TEST(SkinImageTest, OpaqueImageIsCopiedIgnoringItsAlphaBytes) {
    // The DIB is created without alpha, so the alpha bytes 0 and 7 must not matter: both pixels
    // land exactly, and column 2 stays white.
    auto dib = MakeDib(2, 1, false, false, {{10, 20, 30, 0}, {200, 100, 50, 7}});
    Canvas canvas(4, 1, 255, 255, 255);
    SkinBlit(canvas.Cr(), 0, 0, *dib);
    ExpectPixel(canvas.At(0, 0), 10, 20, 30);
    ExpectPixel(canvas.At(1, 0), 200, 100, 50);
    ExpectPixel(canvas.At(2, 0), 255, 255, 255);
    // Stretched 2x1 -> 4x2: each source pixel fills its half exactly.
    Canvas stretched(4, 2);
    // A 2x1 source is stretched to 4x2. Pixel (1,1) comes from source pixel 0 and pixel (2,0) from
    // source pixel 1, and exact values show that neighbours are not blended.
    SkinBlit(stretched.Cr(), 0, 0, 4, 2, *dib, 0, 0, 2, 1);
    ExpectPixel(stretched.At(1, 1), 10, 20, 30);
    ExpectPixel(stretched.At(2, 0), 200, 100, 50);
}

TEST(SkinImageTest, AlphaImageBlendsSourceOverWithItsPixelAlpha) {
    struct Case {
        bool premultiplied;
        Pixel pixel; // as stored in the bits
    } cases[] = {
        {true, {128, 0, 64, 128}},   // premultiplied: red 255, blue 128 at half alpha
        {false, {255, 0, 128, 128}}, // straight: the same colour
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.premultiplied);
        auto dib = MakeDib(1, 1, true, c.premultiplied, {c.pixel});
        Canvas canvas(1, 1, 0, 200, 0);
        SkinBlit(canvas.Cr(), 0, 0, *dib);
        // result = source + (1 - 128/255) x destination
        ExpectPixel(canvas.At(0, 0), 128, 100, 64, 1);
    }
    // A fully transparent premultiplied pixel must leave the destination untouched.
    auto clear = MakeDib(1, 1, true, true, {{0, 0, 0, 0}});
    Canvas canvas(1, 1, 9, 8, 7);
    SkinBlit(canvas.Cr(), 0, 0, *clear);
    ExpectPixel(canvas.At(0, 0), 9, 8, 7);
}

TEST(SkinImageTest, TransparentColourKeysOutExactlyThatColour) {
    // Magenta is the key; a near-magenta pixel and a pixel with alpha 0 are still drawn, opaque.
    auto dib = MakeDib(4, 1, true, false, {{255, 0, 255, 255}, {254, 0, 255, 255}, {1, 2, 3, 0}, {255, 0, 255, 0}});
    dib->SetTransparentColour(SkinRgb(255, 0, 255));
    Canvas canvas(4, 1, 40, 50, 60);
    SkinBlit(canvas.Cr(), 0, 0, *dib);
    // Pixel 0 matches the key exactly and shows the background. Pixel 1 differs by one in red and
    // is drawn. Pixel 2 has alpha 0, yet with a key set it is drawn opaque. Pixel 3 is keyed out.
    ExpectPixel(canvas.At(0, 0), 40, 50, 60);
    ExpectPixel(canvas.At(1, 0), 254, 0, 255);
    ExpectPixel(canvas.At(2, 0), 1, 2, 3);
    ExpectPixel(canvas.At(3, 0), 40, 50, 60);
    // Clearing the key restores the alpha rule: the alpha-0 pixels vanish, the opaque ones stay.
    dib->ClearTransparentColour();
    Canvas again(4, 1, 40, 50, 60);
    SkinBlit(again.Cr(), 0, 0, *dib);
    // With no key, alpha decides: pixel 0 at alpha 255 shows its magenta, and pixel 2 at alpha 0
    // leaves the background.
    ExpectPixel(again.At(0, 0), 255, 0, 255);
    ExpectPixel(again.At(2, 0), 40, 50, 60);
}

TEST(SkinImageTest, PremultiplicationRoundsLikeTheSkinLoader) {
    GdkPixbuf* pixbuf = OnePixelPixbuf(200, 100, 50, 128);
    auto premultiplied = CSkinDib::FromPixbuf(pixbuf, true);
    auto straight = CSkinDib::FromPixbuf(pixbuf, false);
    auto image = CSkinImage::FromPixbuf(pixbuf);
    g_object_unref(pixbuf);
    ASSERT_TRUE(premultiplied && straight && image);
    // (value x alpha + 127) / 255: 200 -> 100, 100 -> 50, 50 -> 25.
    const uint8_t* p = premultiplied->Bits();
    // The same 200, 100, 50 at alpha 128 appears three ways: as premultiplied DIB bytes, unchanged
    // in the straight DIB, and premultiplied in the cairo surface of the CSkinImage.
    EXPECT_EQ(p[2], 100);
    EXPECT_EQ(p[1], 50);
    EXPECT_EQ(p[0], 25);
    EXPECT_EQ(p[3], 128);
    EXPECT_TRUE(premultiplied->Premultiplied());
    const uint8_t* s = straight->Bits();
    EXPECT_EQ(s[2], 200);
    EXPECT_EQ(s[1], 100);
    EXPECT_EQ(s[0], 50);
    cairo_surface_flush(image->Surface());
    const uint8_t* q = cairo_image_surface_get_data(image->Surface());
    EXPECT_EQ(q[2], 100);
    EXPECT_EQ(q[0], 25);
    EXPECT_EQ(PremultiplyByte(255, 255), 255);
    EXPECT_EQ(PremultiplyByte(1, 128), 1); // (128 + 127) / 255
    // (127 + 127) / 255 = 254 / 255, which truncates to 0.
    EXPECT_EQ(PremultiplyByte(1, 127), 0);

    GdkPixbuf* opaque = OnePixelPixbuf(200, 100, 50, 255);
    auto kept = CSkinDib::FromPixbuf(opaque, true);
    g_object_unref(opaque);
    // At alpha 255 the value stays put: (200*255 + 127) / 255 = 200.
    EXPECT_EQ(kept->Bits()[2], 200);
}

TEST(SkinImageTest, GdiImageDrawsPartsStretchedWithoutBleeding) {
    // Two columns: red and blue. Stretching the blue column must not pick up any red.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 2, 1);
    guchar* p = gdk_pixbuf_get_pixels(pixbuf);
    // Bytes in red, green, blue, alpha order: an opaque red pixel, then an opaque blue one.
    const guchar px[] = {255, 0, 0, 255, 0, 0, 255, 255};
    std::copy(px, px + 8, p);
    auto image = CSkinImage::FromPixbuf(pixbuf);
    g_object_unref(pixbuf);
    Canvas canvas(10, 3);
    // Stretches only source column 1, the blue one, over 10x3. Every pixel in the middle row must
    // be exactly blue, so no red may be sampled from across the part's edge.
    image->DrawPart(canvas.Cr(), {0, 0, 10, 3}, {1, 0, 1, 1});
    for (int x = 0; x < 10; ++x)
        ExpectPixel(canvas.At(x, 1), 0, 0, 255);
    Canvas whole(4, 1);
    image->DrawStretched(whole.Cr(), {0, 0, 4, 1});
    // Stretching the whole 2-pixel image to 4 must keep the end pixels within 2 of their source
    // colours.
    ExpectPixel(whole.At(0, 0), 255, 0, 0, 2); // padded edges keep their colour
    ExpectPixel(whole.At(3, 0), 0, 0, 255, 2);
}

TEST(SkinImageTest, UndecodableBytesGiveNothing) {
    const char junk[] = "not an image at all";
    // sizeof includes the terminating zero, so 20 bytes are passed. Junk, a null buffer of length
    // 0, and a missing file all give null.
    EXPECT_EQ(CSkinImage::Decode(junk, sizeof junk), nullptr);
    EXPECT_EQ(CSkinDib::Decode(junk, sizeof junk, true), nullptr);
    EXPECT_EQ(CSkinImage::Decode(nullptr, 0), nullptr);
    EXPECT_EQ(CSkinImage::LoadFile("/no/such/file.png"), nullptr);
}

} // namespace
} // namespace ld
