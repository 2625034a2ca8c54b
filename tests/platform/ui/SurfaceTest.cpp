/*
 * Tests the cairo-based drawing layer: CDC primitives, clipping and translation, font-family
 * mapping through Pango, text layout and alignment, and CBackBuffer reuse and copying. Most tests
 * paint through a CDC attached to a cairo context over an in-memory ARGB32 image, then read pixels
 * back with CImage::At or take the bounding box of painted pixels with CImage::Ink. Expected
 * pixels follow from rectangles being half-open, so right and bottom edges are excluded.
 * Back-buffer tests paint between BeginFrame and EndFrame before presenting or copying out.
 */
#include "platform/ui/Surface.h"

#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace ld {
namespace {

// An in-memory ARGB image with a DC over it, for checking painted pixels.
class CImage {
public:
    // The DC draws through a new context over the surface owned by this image.
    CImage(int width, int height) : m_surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)) {
        m_dc.Attach(cairo_create(m_surface), true);
    }
    ~CImage() {
        // The DC is detached before the surface it draws on is destroyed.
        m_dc.Attach(nullptr);
        cairo_surface_destroy(m_surface);
    }
    CDC& Dc() { return m_dc; }
    cairo_surface_t* Surface() const { return m_surface; }
    // The pixel as 0x00BBGGRR (alpha dropped) so it compares with RGB().
    COLORREF At(int x, int y) const {
        // Flushing pushes pending cairo drawing into memory before the raw bytes are read.
        cairo_surface_flush(m_surface);
        const unsigned char* data = cairo_image_surface_get_data(m_surface);
        // An ARGB32 pixel is one native-endian 32-bit word, with red in bits 16–23, green in 8–15
        // and blue in 0–7. kLine is stored as 0xFF072233 and read back as RGB(7, 34, 51). Rows are
        // addressed by stride, which can exceed width × 4.
        const uint32_t p =
            *reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(m_surface) + x * 4);
        return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
    // The bounding box of pixels that differ from `background`.
    CRect Ink(COLORREF background) const {
        // The box starts inverted, so the first differing pixel sets it; a lone pixel at (3,4)
        // gives {3,4,4,5}. If no pixel differs, right stays −1 and an empty CRect is returned.
        CRect box{1 << 20, 1 << 20, -1, -1};
        for (int y = 0; y < cairo_image_surface_get_height(m_surface); ++y) {
            for (int x = 0; x < cairo_image_surface_get_width(m_surface); ++x) {
                if (At(x, y) == background) continue;
                box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
                       std::max(box.bottom, y + 1)};
            }
        }
        return box.right < 0 ? CRect{} : box;
    }

private:
    // Created in the constructor and destroyed in the destructor.
    cairo_surface_t* m_surface;
    CDC m_dc;
};

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kLine = RGB(7, 34, 51);

TEST(SurfaceTest, RectanglesFramesAndLinesCoverExactlyTheirPixels) {
    CImage image(40, 30);
    CDC& dc = image.Dc();
    dc.FillRect({0, 0, 40, 30}, kBlack);
    // This fill covers x 2..9 and y 3..7. The cases (10,7) and (9,8) fall just outside it.
    dc.FillRect({2, 3, 10, 8}, kLine);
    // A one-pixel outline on columns 20 and 29 and rows 2 and 11. Its inside, such as (21,3) and
    // (25,6), and x 30 stay black.
    dc.FrameRect({20, 2, 30, 12}, kWhite);
    dc.Line(2, 20, 12, 20, kLine);   // horizontal: x 2..11
    dc.Line(35, 25, 35, 15, kWhite); // vertical upwards: y 16..25

    struct Case {
        int x, y;
        COLORREF expected;
    };
    // Each case is one pixel just inside or just outside an edge of the shapes above.
    const Case cases[] = {
        {2, 3, kLine},   {9, 7, kLine},    {10, 7, kBlack},  {9, 8, kBlack},   {1, 3, kBlack},
        {20, 2, kWhite}, {29, 11, kWhite}, {29, 2, kWhite},  {20, 11, kWhite}, {21, 3, kBlack},
        {25, 6, kBlack}, {30, 2, kBlack},  {2, 20, kLine},   {11, 20, kLine},  {12, 20, kBlack},
        {2, 21, kBlack}, {35, 25, kWhite}, {35, 16, kWhite}, {35, 15, kBlack},
    };
    for (const Case& c : cases)
        EXPECT_EQ(image.At(c.x, c.y), c.expected) << c.x << "," << c.y;
}

TEST(SurfaceTest, ClipTranslateAndRestoreNest) {
    CImage image(20, 20);
    CDC& dc = image.Dc();
    dc.FillRect({0, 0, 20, 20}, kBlack);
    dc.Save();
    dc.Translate(5, 5);
    // The clip is given in translated coordinates, so on the device it is (5,5) to (9,9).
    dc.IntersectClip({0, 0, 4, 4});
    dc.FillRect({-5, -5, 20, 20}, kWhite); // clipped to (5,5)-(9,9)
    // ClipBox reports in the current translated coordinates, not in device pixels.
    EXPECT_EQ(dc.ClipBox(), (CRect{0, 0, 4, 4}));
    // Restore drops the translation and the clip together, so the next fill lands at device
    // (15,15).
    dc.Restore();
    dc.FillRect({15, 15, 16, 16}, kLine); // after Restore the whole image is reachable again
    EXPECT_EQ(image.At(5, 5), kWhite);
    EXPECT_EQ(image.At(8, 8), kWhite);
    // (9,9) and (4,4) lie just outside the half-open clip.
    EXPECT_EQ(image.At(9, 9), kBlack);
    EXPECT_EQ(image.At(4, 4), kBlack);
    EXPECT_EQ(image.At(15, 15), kLine);
}

TEST(SurfaceTest, FontNamesMapToAnInstalledChineseFont) {
    struct Case {
        const char* face;
        std::string family;
    };
    // The listed names and the empty face map to the same fallback family alone. An unlisted face
    // keeps its own name, with the fallback after a comma.
    const Case cases[] = {{"宋体", "WenQuanYi Zen Hei"},
                          {"SimSun", "WenQuanYi Zen Hei"},
                          {"微软雅黑", "WenQuanYi Zen Hei"},
                          {"", "WenQuanYi Zen Hei"},
                          {"Tahoma", "Tahoma,WenQuanYi Zen Hei"}};
    for (const Case& c : cases)
        EXPECT_EQ(MapFontFamily(c.face), c.family) << c.face;

    // The face really resolves to the installed font, and Chinese text has a glyph for every character.
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoContext* context = pango_font_map_create_context(map);
    CFont font("宋体", 12);
    // The description is resolved through the default Pango cairo font map. The described copy is
    // freed, and the font, layout and context are unreferenced.
    PangoFont* loaded = pango_font_map_load_font(map, context, font.Description());
    ASSERT_NE(loaded, nullptr);
    PangoFontDescription* described = pango_font_describe(loaded);
    EXPECT_EQ(std::string(pango_font_description_get_family(described)), "WenQuanYi Zen Hei");
    pango_font_description_free(described);
    g_object_unref(loaded);
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, font.Description());
    pango_layout_set_text(layout, "乐途坊 软件版本: v1.6.1 确定 取消", -1);
    // A count of zero means every character of the string has a glyph.
    EXPECT_EQ(pango_layout_get_unknown_glyphs_count(layout), 0);
    g_object_unref(layout);
    g_object_unref(context);
}

TEST(SurfaceTest, TextIsDrawnInsideItsRectangleWithTheRequestedAlignment) {
    const CFont font("宋体", 12);
    struct Case {
        uint32_t format;
        const char* name;
    };
    const Case cases[] = {{DT_LEFT | DT_SINGLELINE | DT_VCENTER, "left"},
                          {DT_CENTER | DT_SINGLELINE | DT_VCENTER, "centre"},
                          {DT_RIGHT | DT_SINGLELINE | DT_VCENTER, "right"}};
    // Centre x 100, centre y 25, left 10 and right 190 are the targets of the 3-pixel checks
    // below.
    const CRect rect{10, 10, 190, 40};
    for (const Case& c : cases) {
        CImage image(200, 50);
        image.Dc().FillRect({0, 0, 200, 50}, kBlack);
        // Measuring is checked apart from drawing: the four glyphs are wider than 30 and at least
        // the 12-pixel size high.
        const CSize size = image.Dc().MeasureText("确定取消", font);
        EXPECT_GT(size.cx, 30);
        EXPECT_GE(size.cy, 12);
        image.Dc().DrawText("确定取消", rect, font, kWhite, c.format);
        const CRect ink = image.Ink(kBlack);
        ASSERT_FALSE(ink.IsEmpty()) << c.name;
        // The intersection equals the ink box only if no ink lies outside the rectangle.
        EXPECT_EQ(ink.Intersect(rect), ink) << c.name; // nothing outside the rectangle
        EXPECT_GE(ink.Height(), 9) << c.name;          // a 12-pixel font: ink about 10-12 rows
        EXPECT_LE(ink.Height(), 13) << c.name;
        EXPECT_NEAR((ink.top + ink.bottom) / 2.0, 25.0, 3.0) << c.name; // vertically centred
        if (c.format & DT_CENTER)
            EXPECT_NEAR((ink.left + ink.right) / 2.0, 100.0, 3.0);
        else if (c.format & DT_RIGHT)
            EXPECT_NEAR(ink.right, 190, 3);
        else
            EXPECT_NEAR(ink.left, 10, 3);
    }
}

TEST(SurfaceTest, MultiLineTextStacksItsLines) {
    const CFont font("宋体", 14);
    CImage image(200, 80);
    image.Dc().FillRect({0, 0, 200, 80}, kBlack);
    // DrawText returns the laid-out height, so three lines of 14 give at least 42.
    const int height = image.Dc().DrawText("第一行\n\n第三行", {0, 0, 200, 80}, font, kWhite, DT_LEFT);
    EXPECT_GE(height, 3 * 14);
    const CRect ink = image.Ink(kBlack);
    // The ink runs from the first line's glyphs to the third line's, so keeping the empty line's
    // space pushes the span to at least 40.
    EXPECT_GE(ink.Height(), 2 * 14 + 12); // the empty middle line keeps its space
}

TEST(SurfaceTest, BackBufferIsReusedAcrossFramesAndGrowsOnlyWhenNeeded) {
    CBackBuffer buffer;
    // Allocations counts the surfaces created; the 60 frames below must not add any.
    ASSERT_TRUE(buffer.Ensure(1040, 669));
    cairo_surface_t* first = buffer.Surface();
    CImage screen(1040, 669);
    const CFont font("宋体", 12);

    constexpr int kFrames = 60;
    const auto start = std::chrono::steady_clock::now();
    for (int frame = 0; frame < kFrames; ++frame) {
        ASSERT_TRUE(buffer.Ensure(1040, 669));
        // BeginFrame hands out the frame's DC, and EndFrame must come before PresentTo.
        CDC& dc = buffer.BeginFrame({0, 0, 1040, 669});
        dc.FillRect({0, 0, 1040, 669}, RGB(21, 28, 35));
        dc.FrameRect({0, 0, 1040, 669}, kBlack);
        for (int row = 0; row < 12; ++row) {
            // Row r spans y 100 + 44r to 139 + 44r, with a 4-pixel gap between rows. Row 0 covers
            // x 20..1019, so screen pixel (25,110) gets its colour.
            dc.FillRect(MakeRect(20, 100 + row * 44, 1000, 40), RGB(8, 30, 49));
            dc.DrawText("游戏名称 下载中 45%", MakeRect(30, 100 + row * 44, 400, 40), font, RGB(203, 208, 193),
                        DT_SINGLELINE | DT_VCENTER);
        }
        buffer.EndFrame();
        buffer.PresentTo(screen.Dc().Cr(), {0, 0, 1040, 669});
        EXPECT_EQ(buffer.Surface(), first);
    }
    // The average time per frame is printed for information and is not asserted.
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / kFrames;
    std::printf("full 1040x669 repaint with 12 text rows and present: %.3f ms per frame\n", ms);
    EXPECT_EQ(buffer.Allocations(), 1);
    EXPECT_EQ(screen.At(25, 110), RGB(8, 30, 49));
    // (0,0) is black because the frame is drawn after the full fill.
    EXPECT_EQ(screen.At(0, 0), kBlack);

    // A smaller request keeps the surface but reports the new width.
    ASSERT_TRUE(buffer.Ensure(800, 600)); // smaller: same surface
    EXPECT_EQ(buffer.Surface(), first);
    EXPECT_EQ(buffer.Width(), 800);
    ASSERT_TRUE(buffer.Ensure(1200, 669)); // wider: a new surface that keeps the old content
    EXPECT_NE(buffer.Surface(), first);
    EXPECT_EQ(buffer.Allocations(), 2);
    CImage check(10, 10);
    // Source (20,100) is copied to the target's (0,0), so check (5,5) is buffer (25,105), inside
    // row 0 painted before the buffer grew.
    buffer.CopyTo(check.Dc(), 20, 100, 10, 10);
    EXPECT_EQ(check.At(5, 5), RGB(8, 30, 49));
}

TEST(SurfaceTest, BackgroundCopyTakesThePartUnderTheChildAtItsOffset) {
    // A parent buffer with a distinct colour per 10-pixel column; a child at x 30..50 asks for
    // its background and must get columns 3 and 4 at its own (0,0).
    CBackBuffer parent;
    ASSERT_TRUE(parent.Ensure(100, 40));
    CDC& dc = parent.BeginFrame({0, 0, 100, 40});
    for (int col = 0; col < 10; ++col)
        dc.FillRect(MakeRect(col * 10, 0, 10, 40), RGB(col * 20, 0, 0));
    parent.EndFrame();

    CImage child(20, 10);
    // The white prefill proves the copy overwrote every checked pixel.
    child.Dc().FillRect({0, 0, 20, 10}, kWhite);
    // Source (30,15) lands at the child's (0,0). Child x 0..9 comes from column 3 and x 10..19
    // from column 4.
    parent.CopyTo(child.Dc(), 30, 15, 20, 10);
    EXPECT_EQ(child.At(0, 0), RGB(60, 0, 0));
    EXPECT_EQ(child.At(9, 9), RGB(60, 0, 0));
    EXPECT_EQ(child.At(10, 0), RGB(80, 0, 0));
    EXPECT_EQ(child.At(19, 9), RGB(80, 0, 0));
}

} // namespace
} // namespace ld
