// Skinned dialog windows and buttons: the frame, caption and close button painted into an
// in-memory image, the button faces and glyphs of every state, the button logic (press, release,
// notification, check state, radio groups, keys) driven through the window procedure, and on a
// real display the caption drag, the close button's hover and click, and the form's placement.
#include "ui/skin/SkinWnd.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UiTestPump.h"
#include "ui/skin/SkinButtons.h"
#include "ui/skin/SkinResources.h"
#include "ui/skin/TestCanvas.h"

using ld::test::Xdotool;

namespace ld {
namespace {

using CCanvas = test::CTestCanvas;

using namespace std::chrono_literals;

// A pixel of a skin image, and whether it is opaque (only opaque pixels compare exactly).
struct CImagePixel {
    COLORREF colour;
    bool opaque;
};
CImagePixel ImageAt(const CSkinImage& image, int x, int y) {
    cairo_surface_t* s = image.Surface();
    cairo_surface_flush(s);
    const uint8_t* p = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s) + x * 4;
    return {RGB(p[2], p[1], p[0]), p[3] == 255};
}

// The first point of a w x h cell where the two frames (at x offsets a and b) are opaque and differ.
std::optional<CPoint> DifferingPoint(const CSkinImage& image, int a, int b, int w, int h) {
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const CImagePixel pa = ImageAt(image, a + x, y), pb = ImageAt(image, b + x, y);
            if (pa.opaque && pb.opaque && pa.colour != pb.colour) return CPoint{x, y};
        }
    }
    return std::nullopt;
}

// The first opaque point of a w x h cell at x offset a.
std::optional<CPoint> OpaquePoint(const CSkinImage& image, int a, int w, int h) {
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (ImageAt(image, a + x, y).opaque) return CPoint{x, y};
        }
    }
    return std::nullopt;
}

// Paint and hit-test logic of CSkinWnd without a display.

TEST(SkinWndFrame, CloseButtonAndCaptionAreaHaveTheirPlaces) {
    EXPECT_EQ(CSkinWnd::CloseButtonRect(300), (CRect{278, 8, 292, 28}));
    struct {
        CPoint point;
        int hit;
    } cases[] = {{{0, 0}, HTCAPTION},
                 {{150, 49}, HTCAPTION},
                 {{285, 15}, HTCAPTION},
                 {{150, 50}, HTCLIENT},
                 {{5, 199}, HTCLIENT}};
    for (const auto& c : cases)
        EXPECT_EQ(CSkinWnd::HitTestClient(c.point), c.hit) << c.point.x << "," << c.point.y;
}

TEST(SkinWndFrame, BackgroundUsesImageTopFillAndImageBottomByHeight) {
    const CSkinImage* image = CSkinShared::Image(CSkinWnd::kBackgroundId);
    ASSERT_NE(image, nullptr);
    struct {
        int height;
        int y;
        std::optional<int> imageRow; // the image row expected at y, or the fill
    } cases[] = {
        {200, 100, 100},          {200, 170, std::nullopt}, {200, 197, std::nullopt}, // top rows, 40 rows of fill
        {320, 300, std::nullopt},                                                     // no bottom below 321
        {400, 100, 100},          {400, 200, std::nullopt}, {400, 300, 300},          // top, 80 fill, bottom
        {500, 250, std::nullopt}, {500, 341, 241},          {500, 450, 350},          // bottom follows the edge
    };
    for (const auto& c : cases) {
        CSkinWnd window("", 300, c.height);
        CCanvas canvas(300, c.height, RGB(255, 0, 255));
        window.PaintFrame(canvas.Dc(), 300, c.height);
        const COLORREF want = c.imageRow ? ImageAt(*image, 150, *c.imageRow).colour : CSkinWnd::kFillColour;
        EXPECT_EQ(canvas.At(150, c.y), want) << "height " << c.height << " y " << c.y;
    }
}

TEST(SkinWndFrame, BordersLogoCaptionAndCloseButtonArePainted) {
    const CSkinImage* logo = CSkinShared::Image(CSkinWnd::kLogoId);
    const CSkinImage* close = CSkinShared::Image(CSkinWnd::kCloseId);
    ASSERT_TRUE(logo && close);
    CSkinWnd window("乐途坊提示", 300, 200);
    CCanvas canvas(300, 200, RGB(255, 0, 255));
    window.PaintFrame(canvas.Dc(), 300, 200);

    for (CPoint p : {CPoint{0, 100}, CPoint{299, 100}, CPoint{150, 0}, CPoint{150, 199}}) {
        EXPECT_EQ(canvas.At(p.x, p.y), CSkinWnd::kOuterBorderColour) << p.x << "," << p.y;
    }
    for (CPoint p : {CPoint{1, 100}, CPoint{298, 100}, CPoint{150, 1}, CPoint{150, 198}}) {
        EXPECT_EQ(canvas.At(p.x, p.y), CSkinWnd::kInnerBorderColour) << p.x << "," << p.y;
    }
    const auto logoPoint = OpaquePoint(*logo, 0, logo->Width(), logo->Height());
    ASSERT_TRUE(logoPoint);
    EXPECT_EQ(canvas.At(5 + logoPoint->x, 5 + logoPoint->y), ImageAt(*logo, logoPoint->x, logoPoint->y).colour);
    EXPECT_GT(canvas.CountBright({30, 12, 130, 30}, 160), 10);

    // The close button shows its first frame, and its second while hovered.
    const auto diff = DifferingPoint(*close, 0, 14, 14, 20);
    ASSERT_TRUE(diff);
    const CRect rect = CSkinWnd::CloseButtonRect(300);
    EXPECT_EQ(canvas.At(rect.left + diff->x, rect.top + diff->y), ImageAt(*close, diff->x, diff->y).colour);
    window.SetCloseHovered(true);
    window.PaintFrame(canvas.Dc(), 300, 200);
    EXPECT_EQ(canvas.At(rect.left + diff->x, rect.top + diff->y), ImageAt(*close, 14 + diff->x, diff->y).colour);

    // No caption text: nothing bright where it would be.
    CSkinWnd untitled("", 300, 200);
    untitled.PaintFrame(canvas.Dc(), 300, 200);
    EXPECT_EQ(canvas.CountBright({30, 12, 130, 30}, 160), 0);
}

TEST(SkinButtonState, FaceStateFollowsThePriorityAndTheFrameCount) {
    struct {
        bool disabled, pressed, selected, hovered;
        int frames;
        int state;
    } cases[] = {
        {false, false, false, false, 4, 0}, {false, false, false, true, 4, 1}, {false, true, false, true, 4, 2},
        {false, false, true, true, 4, 2},   {true, true, true, true, 4, 3},    {true, false, false, false, 4, 3},
        {false, false, false, true, 2, 1},  {false, true, false, false, 2, 1}, {true, false, false, false, 2, 1},
        {false, true, false, true, 1, 0},   {true, false, false, false, 3, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CImgButton::FaceState(c.disabled, c.pressed, c.selected, c.hovered, c.frames), c.state)
            << c.disabled << c.pressed << c.selected << c.hovered << " frames " << c.frames;
    }
    EXPECT_EQ(CCheckButtonBase::GlyphX(13, false, false), 0);
    EXPECT_EQ(CCheckButtonBase::GlyphX(13, true, false), 13);
    EXPECT_EQ(CCheckButtonBase::GlyphX(13, false, true), 26);
    EXPECT_EQ(CCheckButtonBase::GlyphX(13, true, true), 39);
    EXPECT_EQ(CCheckButtonBase::GlyphX(12, true, true), 36);
}

// Tests with real windows.

// A window that records the commands its buttons send, and is an event sink.
class CRecorder : public CWindow, public IControlEvent {
public:
    ~CRecorder() override { Destroy(); }
    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_COMMAND) commands.push_back({LoWord(wParam), HiWord(wParam)});
        if (message == WM_KEYDOWN) keys.push_back(static_cast<uint32_t>(wParam));
        return DefWindowProc(message, wParam, lParam);
    }
    void OnClick(CControlEvent* control) override { clicks.push_back(control); }

    std::vector<std::pair<int, int>> commands;
    std::vector<uint32_t> keys;
    std::vector<CControlEvent*> clicks;
};

std::string ScreenPoint(const CWindow& window, int x, int y) {
    const CPoint p = window.ClientToScreen({x, y});
    return std::to_string(p.x) + " " + std::to_string(p.y);
}

class SkinButtonTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!UiInit()) GTEST_SKIP() << "no display";
        ASSERT_TRUE(m_top.CreateTopLevel("按钮", MakeRect(50, 50, 300, 200)));
        m_top.SetBackgroundColour(RGB(21, 28, 35));
    }
    CRecorder m_top;
};

TEST_F(SkinButtonTest, TextButtonFacesFollowTheState) {
    const CSkinImage* face = CSkinShared::Image(kTextButtonFaceId);
    ASSERT_NE(face, nullptr);
    CImgButton button;
    ASSERT_TRUE(button.CreateTextButton(m_top, "确定", 10, 10, IDOK));
    EXPECT_EQ(button.GetClientRect(), (CRect{0, 0, 85, 27}));
    CCanvas canvas(85, 27, RGB(255, 0, 255));
    const CPoint p{3, 3}; // away from the caption
    auto faceAt = [&](int frame) { return ImageAt(*face, frame * 85 + p.x, p.y).colour; };
    struct {
        std::function<void()> set;
        int frame;
    } steps[] = {
        {[&] {}, 0},
        {[&] { button.SetHovered(true); }, 1},
        {[&] { button.SetPressed(true); }, 2},
        {[&] { button.SetPressed(false), button.SetSelected(true); }, 2}, // hovered and selected
        {[&] { button.SetSelected(false), button.SetHovered(false); }, 0},
        {[&] { button.Enable(false); }, 3},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        steps[i].set();
        button.PaintButton(canvas.Dc(), button.GetClientRect());
        EXPECT_EQ(canvas.At(p.x, p.y), faceAt(steps[i].frame)) << "step " << i;
    }
    canvas.Save("button-disabled");
    // The disabled caption is embossed (a white copy one pixel down and right under a grey one)
    // instead of drawn in the black of an enabled one.
    auto dark = [&] {
        int count = 0;
        for (int y = 5; y < 24; ++y) {
            for (int x = 20; x < 70; ++x) {
                const COLORREF c = canvas.At(x, y);
                count += GetRValue(c) < 60 && GetGValue(c) < 60 && GetBValue(c) < 60;
            }
        }
        return count;
    };
    EXPECT_GT(canvas.CountBright({20, 5, 70, 24}, 200), 5);
    EXPECT_EQ(dark(), 0);
    button.Enable(true);
    button.PaintButton(canvas.Dc(), button.GetClientRect());
    EXPECT_GT(dark(), 5);
}

TEST_F(SkinButtonTest, TwoFrameImageButtonShowsItsSecondFrameWhenHoveredPressedOrDisabled) {
    CImgButton close;
    ASSERT_TRUE(close.CreateImageButton(335, m_top, 100, 8, 2, IDCANCEL));
    EXPECT_EQ(close.GetClientRect(), (CRect{0, 0, 14, 20}));
    EXPECT_EQ(close.Text(), "SKIN BTN");
    const CSkinImage* image = CSkinShared::Image(335);
    const auto diff = DifferingPoint(*image, 0, 14, 14, 20);
    ASSERT_TRUE(diff);
    CCanvas canvas(14, 20, RGB(255, 0, 255));
    auto shown = [&] {
        close.PaintButton(canvas.Dc(), close.GetClientRect());
        return canvas.At(diff->x, diff->y);
    };
    EXPECT_EQ(shown(), ImageAt(*image, diff->x, diff->y).colour);
    const COLORREF second = ImageAt(*image, 14 + diff->x, diff->y).colour;
    close.SetHovered(true);
    EXPECT_EQ(shown(), second);
    close.SetHovered(false);
    close.SetPressed(true);
    EXPECT_EQ(shown(), second);
    close.SetPressed(false);
    close.Enable(false);
    EXPECT_EQ(shown(), second);
}

TEST_F(SkinButtonTest, CheckBoxGlyphFollowsCheckedAndDisabled) {
    const CSkinImage* strip = CSkinShared::Image(kCheckBoxStripId);
    ASSERT_NE(strip, nullptr);
    CCheckBox box;
    ASSERT_TRUE(box.Create(m_top, "下次不再提示", MakeRect(10, 50, 150, 17), 7, WS_VISIBLE, RGB(255, 255, 255)));
    CCanvas canvas(150, 17, RGB(255, 0, 255));
    const int top = (17 - 13) / 2;
    auto matchesGlyph = [&](int sourceX) {
        box.PaintButton(canvas.Dc(), box.GetClientRect());
        for (int y = 0; y < 13; ++y) {
            for (int x = 0; x < 13; ++x) {
                const CImagePixel want = ImageAt(*strip, sourceX + x, y);
                if (want.opaque && canvas.At(x, top + y) != want.colour) return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(matchesGlyph(0));
    box.SetCheck(true);
    EXPECT_TRUE(matchesGlyph(13));
    box.Enable(false);
    EXPECT_TRUE(matchesGlyph(39));
    box.SetCheck(false);
    EXPECT_TRUE(matchesGlyph(26));
    EXPECT_GT(canvas.CountBright({20, 0, 150, 17}, 230), 0); // white text beside the glyph
}

TEST_F(SkinButtonTest, ReleaseOverTheButtonClicksAndNotifiesTheParent) {
    CImgButton button;
    ASSERT_TRUE(button.CreateTextButton(m_top, "确定", 10, 10, 1234));
    button.SetEventSink(&m_top);
    button.SetEventMask(kEventClick);
    button.WindowProc(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(5, 5));
    EXPECT_TRUE(button.IsPressed());
    button.WindowProc(WM_LBUTTONUP, 0, MakeLParam(6, 6));
    EXPECT_FALSE(button.IsPressed());
    ASSERT_EQ(m_top.commands.size(), 1u);
    EXPECT_EQ(m_top.commands[0], (std::pair<int, int>{1234, BN_CLICKED}));
    ASSERT_EQ(m_top.clicks.size(), 1u);
    EXPECT_EQ(m_top.clicks[0], static_cast<CControlEvent*>(&button));

    // A release outside, or one without a press on the button, clicks nothing.
    button.WindowProc(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(5, 5));
    button.WindowProc(WM_LBUTTONUP, 0, MakeLParam(120, 5));
    button.WindowProc(WM_LBUTTONUP, 0, MakeLParam(5, 5));
    EXPECT_EQ(m_top.commands.size(), 1u);

    // Space and Enter click a focused push button; Escape goes on to the dialog.
    button.WindowProc(WM_KEYDOWN, VK_SPACE, 1);
    button.WindowProc(WM_KEYDOWN, VK_RETURN, 1);
    button.WindowProc(WM_KEYDOWN, VK_ESCAPE, 1);
    EXPECT_EQ(m_top.commands.size(), 3u);
    EXPECT_EQ(m_top.keys, std::vector<uint32_t>{VK_ESCAPE});
}

TEST_F(SkinButtonTest, CheckBoxesToggleAndRadioButtonsExcludeEachOtherInTheirGroup) {
    CCheckBox box;
    ASSERT_TRUE(box.Create(m_top, "选项", MakeRect(10, 10, 100, 16), 10));
    auto click = [](CSkinButton& b) {
        b.WindowProc(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(2, 2));
        b.WindowProc(WM_LBUTTONUP, 0, MakeLParam(2, 2));
    };
    EXPECT_EQ(box.WindowProc(BM_GETCHECK, 0, 0), BST_UNCHECKED);
    click(box);
    EXPECT_EQ(box.WindowProc(BM_GETCHECK, 0, 0), BST_CHECKED);
    click(box);
    EXPECT_FALSE(box.IsChecked());
    box.WindowProc(BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_TRUE(box.IsChecked());
    EXPECT_EQ(m_top.commands.size(), 2u); // BM_SETCHECK notifies nobody

    CRadioButton a, b, c, other;
    ASSERT_TRUE(a.Create(m_top, "甲", MakeRect(10, 40, 80, 16), 21));
    ASSERT_TRUE(b.Create(m_top, "乙", MakeRect(10, 60, 80, 16), 22));
    ASSERT_TRUE(c.Create(m_top, "丙", MakeRect(10, 80, 80, 16), 23));
    other.SetGroup(1);
    ASSERT_TRUE(other.Create(m_top, "丁", MakeRect(10, 100, 80, 16), 24));
    click(other);
    click(a);
    EXPECT_TRUE(a.IsChecked());
    click(c);
    EXPECT_FALSE(a.IsChecked());
    EXPECT_FALSE(b.IsChecked());
    EXPECT_TRUE(c.IsChecked());
    EXPECT_TRUE(other.IsChecked());
    click(c);
    EXPECT_TRUE(c.IsChecked()); // clicking a checked radio button keeps it checked
}

// A CSkinWnd dialog with a text button on it, for the tests on screen.
class CTestSkinWnd : public CSkinWnd {
public:
    CTestSkinWnd() : CSkinWnd("乐途坊", 360, 220) {}
    bool OnInitDialog() override {
        CSkinWnd::OnInitDialog();
        m_ok.CreateTextButton(*this, "确定", 137, 150, IDOK);
        SetPosition(200, 150);
        return true;
    }
    CImgButton m_ok;
};

class SkinWndScreenTest : public test::CPointerTest {
protected:
    // Runs `action` once, from the modal loop, when the dialog is shown and painted.
    static void WhenShown(CWindow& dialog, std::function<void()> action) {
        struct CDriver {
            CWindow* dialog;
            std::function<void()> action;
            int ticks = 0;
        };
        auto* driver = new CDriver{&dialog, std::move(action)};
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, 50,
            [](gpointer data) -> gboolean {
                auto* d = static_cast<CDriver*>(data);
                if (!d->dialog->IsVisible() || ++d->ticks < 4) return G_SOURCE_CONTINUE;
                d->action();
                return G_SOURCE_REMOVE;
            },
            driver, [](gpointer data) { delete static_cast<CDriver*>(data); });
    }
};

TEST_F(SkinWndScreenTest, CaptionDragsTheWindowAndTheCloseButtonHoversAndCancels) {
    CTestSkinWnd dialog;
    ASSERT_TRUE(dialog.Create());
    dialog.Show();
    ASSERT_TRUE(test::PumpUntil([&] { return dialog.IsVisible(); }));
    test::PumpFor(100ms);
    const CRect before = dialog.GetWindowRect();

    // Dragging by the caption band (outside the close button) moves the window.
    Xdotool("mousemove " + ScreenPoint(dialog, 150, 30) +
            " mousedown 1 mousemove_relative --sync 20 10 mousemove_relative --sync 20 10 mouseup 1");
    ASSERT_TRUE(test::PumpUntil([&] { return dialog.GetWindowRect().left == before.left + 40; }))
        << dialog.GetWindowRect().left;
    EXPECT_EQ(dialog.GetWindowRect().top, before.top + 20);

    // Hovering the close button lights it; moving off clears it.
    const CRect close = CSkinWnd::CloseButtonRect(360);
    Xdotool("mousemove " + ScreenPoint(dialog, close.left + 5, close.top + 5));
    ASSERT_TRUE(test::PumpUntil([&] { return dialog.IsCloseHovered(); }));
    Xdotool("mousemove " + ScreenPoint(dialog, 150, 120));
    ASSERT_TRUE(test::PumpUntil([&] { return !dialog.IsCloseHovered(); }));
    dialog.Destroy();

    // Clicking it ends the modal run with IDCANCEL.
    CTestSkinWnd modal;
    WhenShown(modal, [&] { Xdotool("mousemove " + ScreenPoint(modal, close.left + 5, close.top + 5) + " click 1"); });
    EXPECT_EQ(modal.DoModal(), IDCANCEL);
    EXPECT_FALSE(modal.IsCreated());

    // The OK button on it ends it with IDOK; its face is painted over the window's background.
    CTestSkinWnd answered;
    COLORREF besideButton = 0, onButton = 0;
    WhenShown(answered, [&] {
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), answered.GetWindowRect().left,
                                                     answered.GetWindowRect().top, 360, 220);
        if (shot) {
            const guchar* px = gdk_pixbuf_get_pixels(shot);
            const int stride = gdk_pixbuf_get_rowstride(shot), n = gdk_pixbuf_get_n_channels(shot);
            const guchar* f = px + 190 * stride + 20 * n; // the fill below the image's top rows
            besideButton = RGB(f[0], f[1], f[2]);
            const guchar* b = px + 153 * stride + 140 * n;
            onButton = RGB(b[0], b[1], b[2]);
            if (const char* dir = std::getenv("LDTEST_SCREENSHOT_DIR")) {
                gdk_pixbuf_save(shot, (std::string(dir) + "/skinwnd.png").c_str(), "png", nullptr, nullptr);
            }
            g_object_unref(shot);
        }
        Xdotool("mousemove " + ScreenPoint(answered, 180, 163) + " click 1");
    });
    EXPECT_EQ(answered.DoModal(), IDOK);
    EXPECT_EQ(besideButton, CSkinWnd::kFillColour);
    const CSkinImage* face = CSkinShared::Image(kTextButtonFaceId);
    EXPECT_EQ(onButton, ImageAt(*face, 3, 3).colour);
}

// A form with a visible caption, for placement and closing.
class CTestForm : public CBaseForm {
public:
    explicit CTestForm(CWindow* parent) : CBaseForm(0, 0, 300, 200, parent) {}
    bool OnInitDialog() override {
        CBaseForm::OnInitDialog();
        CaptionLabel().SetText("设置");
        return true;
    }
};

TEST_F(SkinWndScreenTest, BaseFormCentresOverItsParentAndClosesWithItsImageButton) {
    CRecorder owner;
    ASSERT_TRUE(owner.CreateTopLevel("主窗口", MakeRect(100, 100, 600, 400)));
    owner.SetBackgroundColour(RGB(21, 28, 35));
    owner.Show();
    ASSERT_TRUE(test::PumpUntil([&] { return owner.IsVisible(); }));
    test::PumpFor(50ms);

    CTestForm form(&owner);
    CRect placed;
    CCanvas canvas(300, 200, RGB(255, 0, 255));
    WhenShown(form, [&] {
        placed = form.GetWindowRect();
        form.PaintForm(canvas.Dc(), form.GetClientRect());
        const CRect close = form.CloseButton().GetPlacement();
        Xdotool("mousemove " + ScreenPoint(form, close.left + 7, close.top + 10) + " click 1");
    });
    EXPECT_EQ(form.DoModal(), IDCANCEL);
    EXPECT_EQ(placed, MakeRect(100 + 150, 100 + 100, 300, 200));
    EXPECT_EQ(form.CloseButton().Id(), IDCANCEL);

    // The background is the bitmap scaled to the form; the caption label is painted on it.
    const CSkinDib* background = form.Background();
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(background->Width(), 300);
    const uint8_t* p = background->Bits() + 150 * background->Pitch() + 150 * 4;
    EXPECT_EQ(canvas.At(150, 150), RGB(p[2], p[1], p[0]));
    EXPECT_GT(canvas.CountBright(CBaseForm::kCaptionRect, 160), 5);
    canvas.Save("baseform");
    EXPECT_TRUE(owner.IsEnabled());
}

} // namespace
} // namespace ld
