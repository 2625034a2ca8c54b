// The z-widget tree without a display: routing of mouse and key messages with points made
// relative to each widget, hover/leave, the capture, invalidation in host coordinates, painting
// with translation and clip; the image and text buttons, the scroll bar arithmetic and the two
// progress bars, painted into in-memory images.
#include "ui/skin/ZWidget.h"
#include "ui/skin/TestCanvas.h"
#include "ui/skin/ZWidgets.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ld {
namespace {

using CCanvas = test::CTestCanvas;

// A host that records what the tree asks of its window. Screen = client + (1000, 500).
class CFakeHost : public IWidgetHost {
public:
    void InvalidateHostRect(const CRect* rect) override { invalid.push_back(rect ? *rect : CRect{-1, -1, -1, -1}); }
    void SetHostCapture(bool on) override { capture = on; }
    CPoint HostScreenToClient(CPoint p) const override { return {p.x - 1000, p.y - 500}; }
    void SetHostCursor(ECursor c) override { cursor = c; }
    bool WholeInvalidated() const {
        for (const CRect& r : invalid) {
            if (r.left == -1) return true;
        }
        return false;
    }

    std::vector<CRect> invalid;
    bool capture = false;
    std::optional<ECursor> cursor;
};

struct CSeen {
    uint32_t message;
    int x;
    int y;
};

// Records the messages it gets, then routes them on; paints its colour over a far larger area
// than itself, so the clip shows.
class CRecorder : public zWidget {
public:
    explicit CRecorder(CRect rect, COLORREF colour = 0) : colour(colour) { SetRect(rect); }
    void OnMessage(uint32_t message, WPARAM wParam, LPARAM lParam) override {
        seen.push_back({message, GetXLParam(lParam), GetYLParam(lParam)});
        zWidget::OnMessage(message, wParam, lParam);
    }
    void Paint(CDC& dc) override {
        dc.FillRect({-500, -500, 1000, 1000}, colour);
        zWidget::Paint(dc);
    }
    std::vector<CSeen> Seen(uint32_t message) const {
        std::vector<CSeen> out;
        for (const CSeen& s : seen) {
            if (s.message == message) out.push_back(s);
        }
        return out;
    }
    std::vector<CSeen> seen;
    COLORREF colour;
};

// root (0,0,400,300) > a (10,10)-(110,110) > b (20,20)-(50,50); c (100,100)-(200,200) overlaps a.
class ZWidgetTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        root.SetRect({0, 0, 400, 300});
        a = root.Add(std::make_unique<CRecorder>(CRect{10, 10, 110, 110}, RGB(255, 0, 0)));
        b = a->Add(std::make_unique<CRecorder>(CRect{20, 20, 50, 50}, RGB(0, 255, 0)));
        c = root.Add(std::make_unique<CRecorder>(CRect{100, 100, 200, 200}, RGB(0, 0, 255)));
        root.SetHostWindow(&host);
    }
    CFakeHost host;
    zWidget root;
    CRecorder* a = nullptr;
    CRecorder* b = nullptr;
    CRecorder* c = nullptr;
};

TEST_F(ZWidgetTreeTest, MouseMessagesReachEveryWidgetUnderThePointInItsOwnCoordinates) {
    root.OnMessage(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(35, 40));
    ASSERT_EQ(a->Seen(WM_LBUTTONDOWN).size(), 1u);
    EXPECT_EQ(a->Seen(WM_LBUTTONDOWN)[0].x, 25);
    EXPECT_EQ(a->Seen(WM_LBUTTONDOWN)[0].y, 30);
    ASSERT_EQ(b->Seen(WM_LBUTTONDOWN).size(), 1u);
    EXPECT_EQ(b->Seen(WM_LBUTTONDOWN)[0].x, 5);
    EXPECT_EQ(b->Seen(WM_LBUTTONDOWN)[0].y, 10);
    EXPECT_TRUE(c->seen.empty());

    // Where a and c overlap both get the press; a hidden widget gets nothing.
    root.OnMessage(WM_RBUTTONUP, 0, MakeLParam(105, 105));
    EXPECT_EQ(a->Seen(WM_RBUTTONUP).size(), 1u);
    EXPECT_EQ(c->Seen(WM_RBUTTONUP).size(), 1u);
    EXPECT_EQ(c->Seen(WM_RBUTTONUP)[0].x, 5);
    c->SetVisible(false);
    EXPECT_TRUE(host.WholeInvalidated());
    root.OnMessage(WM_RBUTTONUP, 0, MakeLParam(150, 150));
    EXPECT_EQ(c->Seen(WM_RBUTTONUP).size(), 1u);
}

TEST_F(ZWidgetTreeTest, MovesOutsideAWidgetSendItLeaveAndLeaveReachesEveryone) {
    root.OnMessage(WM_MOUSEMOVE, 0, MakeLParam(300, 250));
    EXPECT_EQ(a->Seen(WM_MOUSELEAVE).size(), 1u);
    EXPECT_EQ(c->Seen(WM_MOUSELEAVE).size(), 1u);
    EXPECT_EQ(b->Seen(WM_MOUSELEAVE).size(), 1u); // a passes its leave on to its children
    EXPECT_TRUE(b->Seen(WM_MOUSEMOVE).empty());

    root.OnMessage(WM_MOUSEMOVE, 0, MakeLParam(15, 15)); // inside a, outside b and c
    EXPECT_EQ(a->Seen(WM_MOUSEMOVE).size(), 1u);
    EXPECT_EQ(a->Seen(WM_MOUSELEAVE).size(), 1u);
    EXPECT_EQ(b->Seen(WM_MOUSELEAVE).size(), 2u);
    EXPECT_EQ(c->Seen(WM_MOUSELEAVE).size(), 2u);

    root.OnMessage(WM_MOUSELEAVE, 0, 0);
    EXPECT_EQ(a->Seen(WM_MOUSELEAVE).size(), 2u);
    EXPECT_EQ(b->Seen(WM_MOUSELEAVE).size(), 3u);
    EXPECT_EQ(c->Seen(WM_MOUSELEAVE).size(), 3u);
}

TEST_F(ZWidgetTreeTest, KeysGoToTheLastChildOnlyWhileItIsVisible) {
    root.OnMessage(WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(c->Seen(WM_KEYDOWN).size(), 1u);
    EXPECT_TRUE(a->Seen(WM_KEYDOWN).empty());
    c->SetVisible(false);
    root.OnMessage(WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(c->Seen(WM_KEYDOWN).size(), 1u);
    EXPECT_TRUE(a->Seen(WM_KEYDOWN).empty());
}

TEST_F(ZWidgetTreeTest, TheCaptureWidgetGetsEveryMouseMessageInItsOwnCoordinates) {
    root.SetCaptureWidget(b);
    EXPECT_EQ(b->CaptureWidget(), b);
    root.OnMessage(WM_MOUSEMOVE, 0, MakeLParam(300, 250)); // far outside b
    ASSERT_EQ(b->Seen(WM_MOUSEMOVE).size(), 1u);
    EXPECT_EQ(b->Seen(WM_MOUSEMOVE)[0].x, 300 - 30);
    EXPECT_EQ(b->Seen(WM_MOUSEMOVE)[0].y, 250 - 30);
    EXPECT_TRUE(c->seen.empty());
    EXPECT_TRUE(a->Seen(WM_MOUSELEAVE).empty());
    root.OnMessage(WM_LBUTTONUP, 0, MakeLParam(0, 0));
    EXPECT_EQ(b->Seen(WM_LBUTTONUP)[0].x, -30);

    // Destroying the captured widget clears the capture.
    std::unique_ptr<zWidget> gone = a->DetachChild(b);
    EXPECT_EQ(root.CaptureWidget(), nullptr);
}

TEST_F(ZWidgetTreeTest, TheWheelKeepsItsScreenPointAndIsHitTestedAtEveryLevel) {
    const LPARAM screen = MakeLParam(1000 + 35, 500 + 35);
    root.OnMessage(WM_MOUSEWHEEL, MakeWParam(0, -120), screen);
    ASSERT_EQ(b->Seen(WM_MOUSEWHEEL).size(), 1u);
    EXPECT_EQ(b->Seen(WM_MOUSEWHEEL)[0].x, 1035);
    EXPECT_TRUE(c->Seen(WM_MOUSEWHEEL).empty());
    root.OnMessage(WM_MOUSEWHEEL, MakeWParam(0, 120), MakeLParam(1000 + 105, 500 + 60)); // in a, not in b
    EXPECT_EQ(a->Seen(WM_MOUSEWHEEL).size(), 2u);
    EXPECT_EQ(b->Seen(WM_MOUSEWHEEL).size(), 1u);
}

TEST_F(ZWidgetTreeTest, InvalidationIsOffsetByEveryAncestorAndVisibilityRepaintsTheHost) {
    host.invalid.clear();
    b->Invalidate();
    ASSERT_EQ(host.invalid.size(), 1u);
    EXPECT_EQ(host.invalid[0], (CRect{30, 30, 60, 60}));
    b->MoveTo(40, 0);
    EXPECT_EQ(b->Rect(), (CRect{40, 0, 70, 30}));
    host.invalid.clear();
    b->SetVisible(true); // no change, no repaint
    EXPECT_TRUE(host.invalid.empty());
    // A child added later takes the host of its parent.
    zWidget* late = b->Add(std::make_unique<CRecorder>(CRect{1, 1, 2, 2}));
    EXPECT_EQ(late->HostWindow(), &host);
    EXPECT_EQ(late->HostOrigin(), (CPoint{51, 11}));
}

TEST_F(ZWidgetTreeTest, PaintingTranslatesAndClipsEveryVisibleChild) {
    CCanvas canvas(400, 300, RGB(0, 0, 0));
    root.Paint(canvas.Dc());
    EXPECT_EQ(canvas.At(5, 5), RGB(0, 0, 0));       // outside every child
    EXPECT_EQ(canvas.At(10, 10), RGB(255, 0, 0));   // a's corner
    EXPECT_EQ(canvas.At(30, 30), RGB(0, 255, 0));   // b, translated by a and clipped to itself
    EXPECT_EQ(canvas.At(60, 60), RGB(255, 0, 0));   // a beyond b
    EXPECT_EQ(canvas.At(105, 105), RGB(0, 0, 255)); // c, added later, on top of a
    EXPECT_EQ(canvas.At(250, 250), RGB(0, 0, 0));   // c's paint clipped at its edge
    a->SetVisible(false);
    CCanvas again(400, 300, RGB(0, 0, 0));
    root.Paint(again.Dc());
    EXPECT_EQ(again.At(30, 30), RGB(0, 0, 0));
}

// ---- buttons ----

class CCallbacks : public IButtonCallback, public IScrollBarCallbak {
public:
    void OnButton(uint32_t id) override { buttons.push_back(id); }
    void OnScroll(int position, int maximum) override { scrolls.push_back({position, maximum}); }
    std::vector<uint32_t> buttons;
    std::vector<std::pair<int, int>> scrolls;
};

// A strip of `columns` frames of 4x4, frame i coloured kColours[i].
constexpr COLORREF kColours[] = {RGB(200, 0, 0), RGB(0, 200, 0), RGB(0, 0, 200)};
std::unique_ptr<CSkinDib> Strip(int columns) {
    auto dib = CSkinDib::Create(4 * columns, 4, false, false);
    for (int x = 0; x < 4 * columns; ++x) {
        for (int y = 0; y < 4; ++y) {
            uint8_t* p = dib->Bits() + y * dib->Pitch() + x * 4;
            const COLORREF c = kColours[x / 4];
            p[0] = GetBValue(c), p[1] = GetGValue(c), p[2] = GetRValue(c), p[3] = 255;
        }
    }
    dib->Update();
    return dib;
}

TEST(ZImgButtonTest, ShowsTheColumnOfItsStateAndPressedDependsOnTheColumnCount) {
    struct Case {
        int columns;
        bool hovered;
        bool pressed;
        int column;
    };
    const Case cases[] = {{2, false, false, 0}, {2, true, false, 1}, {2, true, true, 0}, {3, false, false, 0},
                          {3, true, false, 1},  {3, true, true, 2},  {3, false, true, 2}};
    for (const Case& c : cases) {
        zImgButton button;
        button.SetImage(Strip(c.columns), c.columns);
        button.SetRect({0, 0, 4, 4});
        button.SetState(c.hovered, c.pressed);
        EXPECT_EQ(button.CurrentColumn(), c.column) << c.columns << c.hovered << c.pressed;
        CCanvas canvas(4, 4, RGB(0, 0, 0));
        button.Paint(canvas.Dc());
        EXPECT_EQ(canvas.At(2, 2), kColours[c.column]) << c.columns << c.hovered << c.pressed;
    }
}

TEST(ZImgButtonTest, HoverPressAndReleaseReportTheIdAndLeaveResetsTheButton) {
    CFakeHost host;
    CCallbacks callbacks;
    zWidget root;
    root.SetRect({0, 0, 100, 100});
    root.SetHostWindow(&host);
    auto* button = root.Add(std::make_unique<zImgButton>());
    button->SetRect({10, 10, 14, 14});
    button->SetId(7);
    button->SetCallback(&callbacks);
    button->SetHandCursor(true); // no image: it still reacts to the mouse

    root.OnMessage(WM_MOUSEMOVE, 0, MakeLParam(11, 11));
    EXPECT_TRUE(button->IsHovered());
    EXPECT_TRUE(host.WholeInvalidated());
    EXPECT_EQ(host.cursor, ECursor::kHand);
    root.OnMessage(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(11, 11));
    EXPECT_TRUE(button->IsPressed());
    root.OnMessage(WM_LBUTTONUP, 0, MakeLParam(12, 12));
    EXPECT_FALSE(button->IsPressed());
    EXPECT_EQ(callbacks.buttons, (std::vector<uint32_t>{7}));

    // Pressed, then the pointer leaves: neither hovered nor pressed, no click, arrow again.
    root.OnMessage(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(11, 11));
    root.OnMessage(WM_MOUSEMOVE, MK_LBUTTON, MakeLParam(50, 50));
    EXPECT_FALSE(button->IsHovered());
    EXPECT_FALSE(button->IsPressed());
    EXPECT_EQ(host.cursor, ECursor::kArrow);
    root.OnMessage(WM_LBUTTONUP, 0, MakeLParam(50, 50));
    EXPECT_EQ(callbacks.buttons.size(), 1u);
}

TEST(ZTextButtonTest, SizesItselfToItsTextOrToTheFaceAndTogglesOnEveryRelease) {
    CCallbacks callbacks;
    zTextButton plain, checked, face;
    plain.Create(5, &callbacks, "开始", 7, zTextButton::kFrameOnHover, 1);
    checked.Create(0, &callbacks, "开始", 0, zTextButton::kCheckMark | zTextButton::kToggle, 2);
    face.Create(3, &callbacks, "确定", 4, zTextButton::kSkinnedFace, 3);
    EXPECT_EQ(plain.Rect().left, 7);
    EXPECT_EQ(plain.Rect().top, 5);
    EXPECT_GT(plain.Width(), 10 + 12); // two 12-pixel characters and 10 of padding
    EXPECT_EQ(checked.Width(), plain.Width() + 15);
    EXPECT_EQ(checked.Height(), plain.Height());
    EXPECT_EQ(face.Rect(), MakeRect(4, 3, 85, 27));

    const int before = plain.Width();
    plain.SetText("开始下载");
    EXPECT_GT(plain.Width(), before);

    // Each release over it reports first, then flips the check mark.
    bool seenChecked[3];
    for (bool& s : seenChecked) {
        checked.OnMessage(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(2, 2));
        checked.OnMessage(WM_LBUTTONUP, 0, MakeLParam(2, 2));
        s = checked.IsChecked();
    }
    EXPECT_TRUE(seenChecked[0]);
    EXPECT_FALSE(seenChecked[1]);
    EXPECT_TRUE(seenChecked[2]);
    EXPECT_EQ(callbacks.buttons, (std::vector<uint32_t>{2, 2, 2}));
    // Without the toggle flag nothing is checked.
    plain.OnMessage(WM_LBUTTONUP, 0, 0);
    EXPECT_FALSE(plain.IsChecked());
}

TEST(ZTextButtonTest, PaintsTheFrameWhileHoveredTheCheckGlyphAndWhiteText) {
    zTextButton button;
    button.Create(0, nullptr, "下载", 0, zTextButton::kFrameOnHover | zTextButton::kCheckMark, 1);
    const CRect box{0, 0, button.Width(), button.Height()};
    CCanvas idle(box.right, box.bottom, RGB(0, 0, 0));
    button.Paint(idle.Dc());
    EXPECT_EQ(idle.At(0, 0), RGB(0, 0, 0));
    EXPECT_TRUE(idle.AnyBright({20, 5, box.right, box.bottom}, 200)); // the text
    EXPECT_NE(idle.At(11, 11), RGB(0, 0, 0));                         // the glyph at (5,5)

    button.SetState(true, false);
    CCanvas hovered(box.right, box.bottom, RGB(0, 0, 0));
    button.Paint(hovered.Dc());
    EXPECT_EQ(hovered.At(0, 0), RGB(34, 84, 130));
    EXPECT_EQ(hovered.At(box.right - 1, box.bottom - 1), RGB(34, 84, 130));
}

// ---- scroll bar ----

struct CBarFixture {
    CBarFixture(int view, int content) {
        root.SetRect({0, 0, 100, view});
        root.SetHostWindow(&host);
        bar = root.Add(std::make_unique<zScrollBar>());
        bar->SetRect({80, 0, 100, view});
        bar->SetCallback(&callbacks);
        bar->OnLayout();
        bar->SetContentHeight(content);
    }
    CFakeHost host;
    CCallbacks callbacks;
    zWidget root;
    zScrollBar* bar = nullptr;
};

TEST(ZScrollBarTest, ThumbLengthAndPlaceFollowContentViewAndPosition) {
    struct Case {
        int view, content, position, length, top, maximum;
    };
    const Case cases[] = {
        {200, 400, 0, 80, 20, 200},    {200, 400, 100, 80, 60, 200},  {200, 400, 200, 80, 100, 200},
        {200, 400, 999, 80, 100, 200}, {300, 900, 300, 86, 107, 600}, {100, 167, 67, 35, 45, 67},
    };
    for (const Case& c : cases) {
        CBarFixture f(c.view, c.content);
        f.bar->SetRange(c.position, f.bar->Maximum());
        EXPECT_EQ(f.bar->Maximum(), c.maximum) << c.view << "/" << c.content;
        EXPECT_EQ(f.bar->ThumbLength(), c.length) << c.view << "/" << c.content;
        EXPECT_EQ(f.bar->ThumbRect().top, c.top) << c.view << "/" << c.content << " at " << c.position;
        EXPECT_EQ(f.bar->DownRect(), (CRect{0, c.view - 20, 20, c.view}));
    }
}

TEST(ZScrollBarTest, ArrowsStepByThirtyWithinTheRangeAndTheWheelByThirtyANotch) {
    CBarFixture f(200, 400);
    const LPARAM up = MakeLParam(5, 5), down = MakeLParam(5, 195);
    f.root.OnMessage(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(85, 195));
    EXPECT_EQ(f.bar->GetPos(), 30);
    f.bar->OnMessage(WM_LBUTTONDOWN, MK_LBUTTON, up);
    f.bar->OnMessage(WM_LBUTTONDOWN, MK_LBUTTON, up);
    EXPECT_EQ(f.bar->GetPos(), 0);
    for (int i = 0; i < 8; ++i)
        f.bar->OnMessage(WM_LBUTTONDOWN, MK_LBUTTON, down);
    EXPECT_EQ(f.bar->GetPos(), 200);
    EXPECT_EQ(f.callbacks.scrolls.back(), std::make_pair(200, 200));
    f.bar->OnMessage(WM_MOUSEWHEEL, MakeWParam(0, 240), MakeLParam(1085, 600));
    EXPECT_EQ(f.bar->GetPos(), 140);
    f.bar->OnMessage(WM_MOUSEWHEEL, MakeWParam(0, -120), 0);
    EXPECT_EQ(f.bar->GetPos(), 170);
    EXPECT_EQ(f.callbacks.scrolls.size(), 13u);
}

TEST(ZScrollBarTest, DraggingTheThumbCapturesTheMouseAndIgnoresSmallMovesExceptAtTheEnds) {
    CBarFixture f(200, 400); // thumb 80 long, 80 pixels of travel for 200 of position
    f.bar->SetRange(100, 200);
    ASSERT_EQ(f.bar->ThumbRect().top, 60);
    f.root.OnMessage(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(85, 70));
    EXPECT_TRUE(f.bar->IsDragging());
    EXPECT_TRUE(f.host.capture);
    EXPECT_EQ(f.root.CaptureWidget(), f.bar);

    struct Step {
        int y;        // pointer y in the root, which the capture converts to the bar's own
        int position; // position after the move
    };
    const Step steps[] = {{74, 100},  {66, 100},  {75, 112},  {10, 0},   {14, 0},
                          {300, 200}, {297, 200}, {106, 200}, {105, 187}};
    for (const Step& s : steps) {
        f.root.OnMessage(WM_MOUSEMOVE, MK_LBUTTON, MakeLParam(500, s.y)); // far to the side: still the bar's
        EXPECT_EQ(f.bar->GetPos(), s.position) << "y " << s.y;
    }
    f.root.OnMessage(WM_LBUTTONUP, 0, MakeLParam(500, 300));
    EXPECT_FALSE(f.bar->IsDragging());
    EXPECT_FALSE(f.host.capture);
    EXPECT_EQ(f.root.CaptureWidget(), nullptr);
}

TEST(ZScrollBarTest, PaintsItsBackgroundArrowsAndThumb) {
    CBarFixture f(200, 400);
    f.bar->SetBackColour(RGB(21, 28, 35));
    CCanvas canvas(20, 200, RGB(0, 0, 0));
    f.bar->Paint(canvas.Dc());
    EXPECT_EQ(canvas.At(18, 100), RGB(21, 28, 35)); // right of the 16-pixel images
    EXPECT_NE(canvas.At(8, 10), RGB(21, 28, 35));   // up arrow
    EXPECT_NE(canvas.At(8, 190), RGB(21, 28, 35));  // down arrow
    EXPECT_NE(canvas.At(8, 60), RGB(21, 28, 35));   // thumb at 20..100
    EXPECT_EQ(canvas.At(8, 150), RGB(21, 28, 35));  // track below the thumb
}

// ---- progress bars ----

COLORREF ImagePixel(const CSkinImage& image, int x, int y) {
    cairo_surface_flush(image.Surface());
    const uint8_t* p =
        cairo_image_surface_get_data(image.Surface()) + y * cairo_image_surface_get_stride(image.Surface()) + x * 4;
    return RGB(p[2], p[1], p[0]);
}

TEST(ZProgressTest, FillStripesAndTextFollowThePositionInItsRange) {
    const CSkinImage* image = CSkinShared::Image(149);
    ASSERT_NE(image, nullptr);
    zProgress bar;
    bar.Create({0, 0, 300, 19}, 4);
    bar.SetRange(0, 200);
    bar.SetPos(100);
    EXPECT_EQ(bar.FillLength(300), 116);
    EXPECT_EQ(bar.Percentage(), 50);
    CCanvas canvas(300, 19, RGB(0, 0, 0));
    bar.Paint(canvas.Dc());
    canvas.Save("zprogress-50");
    const int y = 9;
    // The stripes are blended over the fill body: they differ from it exactly at their columns.
    for (int x : {41, 71, 101, 131}) {
        EXPECT_NE(canvas.At(x, y), ImagePixel(*image, 50, y)) << "stripe at " << x;
        EXPECT_EQ(canvas.At(x - 1, y), ImagePixel(*image, 50, y)) << "body before the stripe at " << x;
        EXPECT_EQ(canvas.At(x + 2, y), ImagePixel(*image, 50, y)) << "body after the stripe at " << x;
    }
    EXPECT_EQ(canvas.At(40, y), ImagePixel(*image, 50, y));  // fill body
    EXPECT_EQ(canvas.At(10, y), ImagePixel(*image, 44, y));  // fill start at 6
    EXPECT_EQ(canvas.At(135, y), ImagePixel(*image, 53, y)); // fill end at 132
    EXPECT_EQ(canvas.At(150, y), ImagePixel(*image, 20, y)); // track body
    EXPECT_EQ(canvas.At(250, y), ImagePixel(*image, 25, y)); // track right end at 245
    EXPECT_TRUE(canvas.AnyBright({268, 2, 300, 19}, 180));   // "50%"

    // Beyond the maximum: full bar and 100 %.
    bar.SetPos(5000);
    EXPECT_EQ(bar.Pos(), 200);
    EXPECT_EQ(bar.FillLength(300), 233);
    EXPECT_EQ(bar.Percentage(), 100);
    // An empty range: no fill and 0 %.
    bar.SetRange(50, 50);
    EXPECT_EQ(bar.FillLength(300), 0);
    EXPECT_EQ(bar.Percentage(), 0);
}

TEST(CDownProgressTest, AtZeroShowsOnlyTheFillEndsAndPaintsAtItsRectangle) {
    const CSkinImage* image = CSkinShared::Image(149);
    ASSERT_NE(image, nullptr);
    CDownProgress bar;
    bar.SetRect({10, 20, 210, 39});
    EXPECT_EQ(bar.FillLength(), 0);
    bar.SetPercentage(150);
    EXPECT_EQ(bar.Percentage(), 100);
    EXPECT_EQ(bar.FillLength(), 138);
    bar.SetPercentage(0);
    CCanvas canvas(240, 60, RGB(0, 0, 0));
    bar.Paint(canvas.Dc());
    canvas.Save("downprogress-0");
    const int y = 20 + 9;
    EXPECT_EQ(canvas.At(10 + 10, y), ImagePixel(*image, 44, y - 20)); // start piece at x0 + 6
    EXPECT_EQ(canvas.At(10 + 20, y), ImagePixel(*image, 54, y - 20)); // end piece at x0 + 16
    EXPECT_EQ(canvas.At(10 + 60, y), ImagePixel(*image, 20, y - 20)); // bare track after it
    EXPECT_EQ(canvas.At(5, y), RGB(0, 0, 0));                         // nothing left of the bar
    EXPECT_TRUE(canvas.AnyBright({10 + 175, 22, 240, 39}, 180));      // "0%" at x0 + w - 25
}

} // namespace
} // namespace ld
