// CWinControl: hit testing and mouse routing to graphic controls (hover, leave, the press that
// keeps its target), the container's own events and masks, painting of borders, brush and
// children into an in-memory surface, the border strips a resize repaints, and one run with
// real clicks on a real window.
#include "ui/skin/WinControl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UiTestPump.h"
#include "ui/skin/GraphicControl.h"
#include "ui/skin/TestCanvas.h"

namespace ld {
namespace {

using CCanvas = test::CTestCanvas;

using namespace std::chrono_literals;

// Names each event after the control that raised it: "a:Enter", "box:Click".
class CNamingSink : public IControlEvent {
public:
    void Name(CControlEvent* c, const std::string& name) { m_names.emplace_back(c, name); }
    void OnClick(CControlEvent* c) override { Add(c, "Click"); }
    void OnDblClick(CControlEvent* c) override { Add(c, "DblClick"); }
    void OnMouseEnter(CControlEvent* c, uint32_t, int, int) override { Add(c, "Enter"); }
    void OnMouseLeave(CControlEvent* c, uint32_t, int, int) override { Add(c, "Leave"); }
    void OnLButtonDown(CControlEvent* c, uint32_t, int, int) override { Add(c, "LDown"); }
    void OnLButtonUp(CControlEvent* c, uint32_t, int, int) override { Add(c, "LUp"); }
    void OnRButtonUp(CControlEvent* c, uint32_t, int, int) override { Add(c, "RUp"); }
    void OnDrawBackground(CControlEvent* c, CDC& dc, bool& handled) override {
        Add(c, "DrawBackground");
        if (paintOwnBackground) {
            dc.FillRect({0, 0, 1000, 1000}, RGB(9, 9, 9));
            handled = true;
        }
    }
    void OnEraseBackground(CControlEvent* c, WPARAM, LPARAM, bool&) override { Add(c, "Erase"); }

    std::vector<std::string> events;
    bool paintOwnBackground = false;

private:
    void Add(CControlEvent* c, const char* what) {
        std::string name = "?";
        for (auto& [control, n] : m_names) {
            if (control == c) name = n;
        }
        events.push_back(name + ":" + what);
    }
    std::vector<std::pair<CControlEvent*, std::string>> m_names;
};

// A container of 200x100 with controls a (10,10)-(60,40) and b (50,20)-(100,60), overlapping
// in (50,20)-(60,40), b added last; every event of all three goes to the sink.
class WinControlRouting : public ::testing::Test {
protected:
    void SetUp() override {
        m_box.Send(WM_SIZE, SIZE_RESTORED, MakeLParam(200, 100));
        m_a = Add({10, 10, 60, 40}, "a");
        m_b = Add({50, 20, 100, 60}, "b");
        m_box.SetEventSink(&m_sink);
        m_box.SetEventMask(0xFFFF);
        m_sink.Name(&m_box, "box");
    }
    CGraphicControl* Add(const CRect& r, const std::string& name) {
        auto* c = new CGraphicControl;
        c->Create(&m_box, r);
        c->SetEventSink(&m_sink);
        c->SetEventMask(0xFFFF);
        m_sink.Name(c, name);
        return c;
    }
    void Mouse(uint32_t message, int x, int y, WPARAM keys = 0) { m_box.Send(message, keys, MakeLParam(x, y)); }
    std::vector<std::string> Take() { return std::exchange(m_sink.events, {}); }

    CNamingSink m_sink;
    CWinControl m_box; // never created: driven through WindowProc alone
    CGraphicControl* m_a = nullptr;
    CGraphicControl* m_b = nullptr;
};

TEST_F(WinControlRouting, TheLaterOfTwoOverlappingControlsIsHit) {
    EXPECT_EQ(m_box.ChildFromPoint(55, 30), m_b);
    EXPECT_EQ(m_box.ChildFromPoint(20, 15), m_a);
    EXPECT_EQ(m_box.ChildFromPoint(150, 80), nullptr);
    EXPECT_EQ(m_box.ChildFromPoint(60, 15), nullptr); // right edges are exclusive
    m_b->Hide();
    EXPECT_EQ(m_box.ChildFromPoint(55, 30), m_a);
}

TEST_F(WinControlRouting, MovesSendLeaveBeforeHoverAndLeavingTheBoxEndsWithItsOwnLeave) {
    Mouse(WM_MOUSEMOVE, 150, 80);
    EXPECT_EQ(Take(), (std::vector<std::string>{"box:Enter"}));
    EXPECT_TRUE(m_box.IsTracking());
    Mouse(WM_MOUSEMOVE, 20, 15);
    EXPECT_EQ(Take(), (std::vector<std::string>{"a:Enter"}));
    Mouse(WM_MOUSEMOVE, 25, 16); // same control: nothing, and no second box enter while tracking
    EXPECT_TRUE(Take().empty());
    Mouse(WM_MOUSEMOVE, 55, 30);
    EXPECT_EQ(Take(), (std::vector<std::string>{"a:Leave", "b:Enter"}));
    EXPECT_TRUE(m_b->IsHovered());
    EXPECT_FALSE(m_a->IsHovered());
    m_box.Send(WM_MOUSELEAVE);
    EXPECT_EQ(Take(), (std::vector<std::string>{"b:Leave", "box:Leave"}));
    EXPECT_EQ(m_box.HoveredChild(), nullptr);
    EXPECT_FALSE(m_box.IsTracking());
    Mouse(WM_MOUSEMOVE, 150, 80); // coming back in raises enter again
    EXPECT_EQ(Take(), (std::vector<std::string>{"box:Enter"}));
}

TEST_F(WinControlRouting, ButtonsGoToTheControlUnderThePointerOrTheBoxItself) {
    Mouse(WM_MOUSEMOVE, 20, 15);
    Take();
    Mouse(WM_LBUTTONDOWN, 20, 15, MK_LBUTTON);
    Mouse(WM_LBUTTONUP, 20, 15);
    EXPECT_EQ(Take(), (std::vector<std::string>{"a:LDown", "a:LUp", "a:Click"}));
    Mouse(WM_LBUTTONDOWN, 150, 80, MK_LBUTTON);
    Mouse(WM_LBUTTONUP, 150, 80);
    EXPECT_EQ(Take(), (std::vector<std::string>{"a:Leave", "box:LDown", "box:LUp", "box:Click"}));
    Mouse(WM_RBUTTONDOWN, 55, 30, MK_RBUTTON);
    Mouse(WM_RBUTTONUP, 55, 30);
    EXPECT_EQ(Take(), (std::vector<std::string>{"b:Enter", "b:RUp"}));
    // The wheel is not routed to controls, and the middle button only reaches a hovered control.
    Mouse(WM_MBUTTONDOWN, 150, 80, MK_MBUTTON);
    m_box.Send(WM_MOUSEWHEEL, MakeWParam(0, 120), MakeLParam(55, 30));
    EXPECT_EQ(Take(), (std::vector<std::string>{"b:Leave"}));
}

TEST_F(WinControlRouting, APressKeepsItsTargetUntilTheLastButtonIsReleased) {
    Mouse(WM_LBUTTONDOWN, 20, 15, MK_LBUTTON);
    Mouse(WM_MOUSEMOVE, 80, 50, MK_LBUTTON); // dragged onto b: hover follows the pointer
    Mouse(WM_LBUTTONUP, 80, 50);             // but the release belongs to a, off its rectangle
    EXPECT_EQ(Take(), (std::vector<std::string>{"a:Enter", "a:LDown", "a:Leave", "b:Enter", "box:Enter", "a:LUp"}));
    // The press is over: the next one goes where the pointer is.
    Mouse(WM_LBUTTONDOWN, 80, 50, MK_LBUTTON);
    Mouse(WM_RBUTTONDOWN, 150, 80, MK_LBUTTON | MK_RBUTTON); // right button joins in, elsewhere
    Mouse(WM_RBUTTONUP, 150, 80, MK_LBUTTON);                // left still held: b keeps the press
    Mouse(WM_LBUTTONUP, 85, 55);
    EXPECT_EQ(Take(), (std::vector<std::string>{"b:LDown", "b:Leave", "b:RUp", "b:Enter", "b:LUp", "b:Click"}));
    // A press on the box itself released over a control clicks the box, not the control.
    Mouse(WM_LBUTTONDOWN, 150, 80, MK_LBUTTON);
    Mouse(WM_LBUTTONUP, 20, 15);
    EXPECT_EQ(Take(), (std::vector<std::string>{"b:Leave", "box:LDown", "a:Enter", "box:LUp", "box:Click"}));
}

TEST_F(WinControlRouting, RemovingThePressedOrHoveredControlIsSafe) {
    Mouse(WM_LBUTTONDOWN, 55, 30, MK_LBUTTON);
    m_box.RemoveChild(m_b);
    EXPECT_EQ(m_box.HoveredChild(), nullptr);
    EXPECT_EQ(m_box.ChildCount(), 1);
    Take();
    Mouse(WM_LBUTTONUP, 55, 30); // the pressed control is gone: the release clicks nothing
    EXPECT_EQ(Take(), (std::vector<std::string>{"a:Enter"}));
    m_box.RemoveChild(m_a);
    m_box.RemoveChild(m_a); // a second removal of a deleted pointer is ignored
    EXPECT_EQ(m_box.ChildCount(), 0);
    Mouse(WM_LBUTTONUP, 55, 30);
    EXPECT_EQ(Take(), (std::vector<std::string>{"box:LUp", "box:Click"}));
}

TEST(WinControlTest, OwnClickNeedsThePointInsideBothBordersAndItsMaskBit) {
    CNamingSink sink;
    CWinControl box;
    sink.Name(&box, "box");
    box.Send(WM_SIZE, SIZE_RESTORED, MakeLParam(100, 50));
    box.SetBorder(RGB(133, 133, 133));
    box.SetInnerBorder();
    box.SetEventSink(&sink);
    box.SetEventMask(kEventClick);
    EXPECT_EQ(box.InnerRect(), (CRect{2, 2, 98, 48}));
    for (int x : {1, 2, 97, 98}) {
        box.Send(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(x, 20));
        box.Send(WM_LBUTTONUP, 0, MakeLParam(x, 20));
    }
    EXPECT_EQ(sink.events, (std::vector<std::string>{"box:Click", "box:Click"}));
    sink.events.clear();
    box.SetEventMask(kEventLButtonUp | kEventEraseBackground);
    box.Send(WM_LBUTTONUP, 0, MakeLParam(50, 20));
    // Always reported erased, and nothing painted: the container paints its own background later.
    test::CTestCanvas canvas(100, 50, RGB(1, 2, 3));
    EXPECT_TRUE(box.EraseBackground(canvas.Dc()));
    box.SetEventMask(0);
    EXPECT_TRUE(box.EraseBackground(canvas.Dc()));
    EXPECT_EQ(canvas.At(50, 25), RGB(1, 2, 3));
    EXPECT_EQ(sink.events, (std::vector<std::string>{"box:LUp", "box:Erase"}));
}

// Fills its whole rectangle with one colour, whatever the clip lets through.
class CFillControl : public CGraphicControl {
public:
    explicit CFillControl(COLORREF colour) : m_colour(colour) {}
    void Paint(CDC& dc) override { dc.FillRect(Rect().Inflate(20, 20), m_colour); }

private:
    COLORREF m_colour;
};

TEST(WinControlPaintTest, PlainBoxFillsWithTheDcBrushOnly) {
    CWinControl box;
    box.Send(WM_SIZE, SIZE_RESTORED, MakeLParam(40, 30));
    CCanvas canvas(50, 40, RGB(1, 2, 3));
    box.PaintTo(canvas.Dc());
    EXPECT_EQ(canvas.At(0, 0), CWinControl::kDcBrushColour);
    EXPECT_EQ(canvas.At(39, 29), CWinControl::kDcBrushColour);
    EXPECT_EQ(canvas.At(40, 29), RGB(1, 2, 3));
}

TEST(WinControlPaintTest, BordersBrushAndChildrenInOrderClippedToTheirRectangles) {
    CWinControl box;
    box.Send(WM_SIZE, SIZE_RESTORED, MakeLParam(100, 60));
    box.SetBorder(RGB(133, 133, 133));
    box.SetInnerBorder();
    box.SetBackground(RGB(228, 228, 228));
    (new CFillControl(RGB(200, 0, 0)))->Create(&box, {10, 10, 40, 40});
    (new CFillControl(RGB(0, 0, 200)))->Create(&box, {30, 20, 60, 50});
    auto* hidden = new CFillControl(RGB(0, 200, 0));
    hidden->Create(&box, {70, 10, 90, 30});
    hidden->Hide();
    CCanvas canvas(120, 80, RGB(1, 2, 3));
    box.PaintTo(canvas.Dc());
    struct Expect {
        int x, y;
        COLORREF colour;
    } expects[] = {{0, 0, RGB(133, 133, 133)}, {99, 59, RGB(133, 133, 133)}, {50, 0, RGB(133, 133, 133)},
                   {1, 1, RGB(11, 41, 69)},    {98, 30, RGB(11, 41, 69)},    {2, 2, RGB(228, 228, 228)},
                   {15, 15, RGB(200, 0, 0)},   {35, 30, RGB(0, 0, 200)},     {55, 45, RGB(0, 0, 200)},
                   {9, 9, RGB(228, 228, 228)}, {61, 51, RGB(228, 228, 228)}, {80, 20, RGB(228, 228, 228)},
                   {100, 30, RGB(1, 2, 3)}};
    for (const Expect& e : expects)
        EXPECT_EQ(canvas.At(e.x, e.y), e.colour) << e.x << "," << e.y;
}

// The settings panel's make-up: border, inner border, light background, a separator line, a
// caption and a picture, painted in one pass.
TEST(WinControlPaintTest, APanelWithLineLabelAndPicture) {
    CWinControl panel;
    panel.Send(WM_SIZE, SIZE_RESTORED, MakeLParam(499, 280));
    panel.SetBorder(RGB(133, 133, 133));
    panel.SetInnerBorder();
    panel.SetBackground(RGB(228, 228, 228));
    (new CLineControl)->Create(&panel, {2, 32, 497, 34});
    (new CLabelControl)->Create(&panel, MakeRect(10, 8, 120, 20), "下载设置", CLabelControl::kAlignLeft);
    auto* logo = new CImageControl;
    logo->Create(&panel, 460, 6, 346);
    CCanvas canvas(499, 280, RGB(1, 2, 3));
    panel.PaintTo(canvas.Dc());
    EXPECT_EQ(canvas.At(0, 100), RGB(133, 133, 133));
    EXPECT_EQ(canvas.At(1, 100), RGB(11, 41, 69));
    EXPECT_EQ(canvas.At(2, 32), RGB(7, 34, 51));
    EXPECT_EQ(canvas.At(300, 33), RGB(255, 255, 255));
    EXPECT_EQ(canvas.At(300, 100), RGB(228, 228, 228));
    int ink = 0;
    for (int y = 8; y < 28; ++y)
        for (int x = 10; x < 130; ++x)
            ink += canvas.At(x, y) != RGB(228, 228, 228);
    EXPECT_GT(ink, 40);
    if (const char* dir = std::getenv("LD_TEST_PNG_DIR")) {
        cairo_surface_write_to_png(cairo_get_target(canvas.Dc().Cr()), (std::string(dir) + "/panel.png").c_str());
    }
}

TEST(WinControlPaintTest, TheSinkMayPaintTheBackgroundInstead) {
    CNamingSink sink;
    CWinControl box;
    sink.Name(&box, "box");
    box.Send(WM_SIZE, SIZE_RESTORED, MakeLParam(20, 20));
    box.SetBackground(RGB(228, 228, 228));
    box.SetEventSink(&sink);
    CCanvas canvas(20, 20, RGB(1, 2, 3));
    sink.paintOwnBackground = true;
    box.PaintTo(canvas.Dc()); // mask bit clear: the box paints
    EXPECT_EQ(canvas.At(5, 5), RGB(228, 228, 228));
    box.SetEventMask(kEventDrawBackground);
    box.PaintTo(canvas.Dc());
    EXPECT_EQ(canvas.At(5, 5), RGB(9, 9, 9));
    EXPECT_EQ(sink.events, (std::vector<std::string>{"box:DrawBackground"}));
}

TEST(WinControlTest, ResizeRepaintsOnlyTheBorderStripsThatMoved) {
    struct Case {
        int oldW, oldH, newW, newH, border;
        CRect expected;
    } cases[] = {
        {100, 50, 120, 50, 2, {98, 0, 120, 50}}, // wider: the old right border and the new area
        {100, 50, 80, 50, 2, {78, 0, 80, 50}},   // narrower: the new right border
        {100, 50, 100, 70, 1, {0, 49, 100, 70}}, // taller
        {100, 50, 120, 70, 2, {0, 0, 120, 70}},  // both: the union of the two strips
        {100, 50, 120, 50, 0, {}},               // no border: nothing
        {100, 50, 100, 50, 2, {}},               // same size: nothing
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CWinControl::ResizeInvalidRect(c.oldW, c.oldH, c.newW, c.newH, c.border), c.expected)
            << c.oldW << "x" << c.oldH << " -> " << c.newW << "x" << c.newH;
    }
}

TEST(WinControlTest, GetFontAsksTheNearestWindowThatIsNotAContainer) {
    class CFontWindow : public CWindow {
    public:
        const CFont* GetFont() override { return &font; }
        CFont font{"宋体", 14};
    };
    if (!UiInit()) GTEST_SKIP() << "no display";
    CFontWindow top;
    ASSERT_TRUE(top.CreateTopLevel("font", MakeRect(0, 0, 200, 200)));
    CWinControl outer, inner;
    ASSERT_TRUE(outer.Create(top, {0, 0, 100, 100}));
    ASSERT_TRUE(inner.Create(outer, {0, 0, 50, 50}));
    EXPECT_EQ(inner.GetFont(), &top.font);
    CWinControl lone;
    EXPECT_EQ(lone.GetFont(), nullptr);
}

// A real window: a click on a graphic control raises its click, the hover cursor shows, and a
// WM_COMMAND from a nested container reaches the dialog.
TEST(WinControlScreenTest, RealClicksReachTheControlUnderThePointer) {
    if (!UiInit()) GTEST_SKIP() << "no display";
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool missing";
    test::CXPointerLock lock;
    class CDialog : public CWindow {
    public:
        LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override {
            if (message == WM_COMMAND) commands.push_back(static_cast<int>(wParam));
            return DefWindowProc(message, wParam, lParam);
        }
        std::vector<int> commands;
    };
    CDialog top;
    ASSERT_TRUE(top.CreateTopLevel("容器", MakeRect(120, 120, 300, 200)));
    CWinControl box;
    ASSERT_TRUE(box.Create(top, MakeRect(20, 20, 260, 160)));
    box.SetBackground(RGB(21, 28, 35));
    CNamingSink sink;
    auto* button = new CLabelControl;
    button->Create(&box, MakeRect(40, 30, 80, 24), "确定", CLabelControl::kAlignCentre, RGB(203, 208, 193));
    button->SetEventSink(&sink);
    button->SetEventMask(kEventClick | kEventMouseEnter);
    button->SetHoverCursor(ECursor::kHand);
    sink.Name(button, "button");
    top.Show();
    ASSERT_TRUE(test::PumpUntil([&] { return box.IsVisible(); }));
    test::PumpFor(100ms);
    ASSERT_EQ(std::system("xdotool mousemove 200 190 click 1"), 0); // (60, 50) in the box: on the button
    ASSERT_TRUE(test::PumpUntil([&] { return sink.events.size() >= 2; }));
    EXPECT_EQ(sink.events, (std::vector<std::string>{"button:Enter", "button:Click"}));
    EXPECT_EQ(box.Cursor(), ECursor::kHand);
    if (const char* dir = std::getenv("LD_TEST_PNG_DIR")) {
        test::PumpFor(100ms);
        const std::string shot = "import -window root -crop 300x200+120+120 " + std::string(dir) + "/wincontrol.png";
        EXPECT_EQ(std::system(shot.c_str()), 0);
    }
    ASSERT_EQ(std::system("xdotool mousemove 380 280"), 0); // off the button, still in the box
    ASSERT_TRUE(test::PumpUntil([&] { return box.Cursor() == ECursor::kArrow; }));
    ASSERT_EQ(std::system("xdotool mousemove 5 5"), 0);
    ASSERT_TRUE(test::PumpUntil([&] { return !box.IsTracking(); }));
    EXPECT_EQ(GetCapture(), 0u);

    box.Send(WM_COMMAND, 2002, 0);
    EXPECT_EQ(top.commands, (std::vector<int>{2002}));
    box.Destroy();
    top.Destroy();
}

} // namespace
} // namespace ld
