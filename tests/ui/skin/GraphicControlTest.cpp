// Graphic controls: the event mask decides which events reach the sink (with the two shared
// bits), mouse messages map to the right operations, hover swaps the parent's cursor, and the
// image, label and line controls paint the expected pixels into an in-memory surface.
#include "ui/skin/GraphicControl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/skin/SkinResources.h"
#include "ui/skin/TestCanvas.h"
#include "ui/skin/WinControl.h"

namespace ld {
namespace {

using CCanvas = test::CTestCanvas;

// Writes down every event as "name@x,y" (or just the name for those without a point).
class CRecordingSink : public IControlEvent {
public:
    // Click and DblClick carry no point, so they are recorded as bare names; every handler ignores
    // the uint32_t argument, so only the event kind and position reach the record.
    void OnClick(CControlEvent* c) override { Add(c, "Click"); }
    void OnDblClick(CControlEvent* c) override { Add(c, "DblClick"); }
    void OnMouseEnter(CControlEvent* c, uint32_t, int x, int y) override { Add(c, "Enter", x, y); }
    void OnMouseLeave(CControlEvent* c, uint32_t, int x, int y) override { Add(c, "Leave", x, y); }
    void OnLButtonDown(CControlEvent* c, uint32_t, int x, int y) override { Add(c, "LDown", x, y); }
    void OnLButtonUp(CControlEvent* c, uint32_t, int x, int y) override { Add(c, "LUp", x, y); }
    void OnRButtonDown(CControlEvent* c, uint32_t, int x, int y) override { Add(c, "RDown", x, y); }
    void OnRButtonUp(CControlEvent* c, uint32_t, int x, int y) override { Add(c, "RUp", x, y); }
    void OnRButtonDblClk(CControlEvent* c, uint32_t, int x, int y) override { Add(c, "RDbl", x, y); }
    void OnMouseWheel(CControlEvent* c, uint32_t, int x, int y) override { Add(c, "Wheel", x, y); }

    // events and sources are appended together, so index i of both belongs to the same call; tests
    // compare sources[0] with the control to check that each event names its own control.
    std::vector<std::string> events;
    std::vector<CControlEvent*> sources;

private:
    // The sentinel lies far from any coordinate the tests use, negative ones like (-3, -4)
    // included, so a real point is never dropped: Add(c, "Click") gives "Click" while Add(c,
    // "LUp", 20, 20) gives "LUp@20,20".
    static constexpr int kNoPoint = -100000;
    void Add(CControlEvent* c, const std::string& name, int x = kNoPoint, int y = kNoPoint) {
        events.push_back(x == kNoPoint ? name : name + "@" + std::to_string(x) + "," + std::to_string(y));
        sources.push_back(c);
    }
};

// Each message is sent twice: first with every mask bit but its own set, which must yield nothing,
// then with only its bit, which must yield exactly one event. The raw bits 0x0100 and 0x0200 each
// serve two messages, as the next test shows for the named right-button bits.
TEST(GraphicControlTest, EachMessageRaisesItsEventOnlyWithItsMaskBit) {
    struct Case {
        uint32_t message;
        uint32_t bit;
        const char* event; // what the sink sees for a press at (12, 7) inside the control
    } cases[] = {
        {WM_LBUTTONDOWN, kEventLButtonDown, "LDown@12,7"},
        {WM_LBUTTONDBLCLK, kEventDblClick, "DblClick"},
        {WM_RBUTTONDOWN, 0x0100, "RDown@12,7"},
        {WM_RBUTTONDBLCLK, 0x0100, "RDbl@12,7"},
        {WM_RBUTTONUP, 0x0200, "RUp@12,7"},
        {WM_MOUSEWHEEL, 0x0200, "Wheel@12,7"},
        {WM_MOUSEHOVER, kEventMouseEnter, "Enter@12,7"},
        {WM_MOUSELEAVE, kEventMouseLeave, "Leave@12,7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        CRecordingSink sink;
        CGraphicControl control;
        control.SetEventSink(&sink);
        // Setting all other bits means any leak through a neighbouring bit would show up as a
        // stray event in the first check.
        control.SetEventMask(~c.bit); // everything but its own bit
        // MakeLParam(12, 7) packs the point that the sink then reports back as "@12,7".
        control.OnMessage(c.message, 0, MakeLParam(12, 7));
        EXPECT_TRUE(sink.events.empty());
        control.SetEventMask(c.bit);
        control.OnMessage(c.message, 0, MakeLParam(12, 7));
        ASSERT_EQ(sink.events.size(), 1u);
        EXPECT_EQ(sink.events[0], c.event);
        // The event's source must be the control itself, not some wrapper.
        EXPECT_EQ(sink.sources[0], &control);
    }
}

// With only kEventRButtonDown set, the four messages yield RDown and RDbl in that order; RUp and
// Wheel are dropped. An lParam of 0 decodes to the point 0,0.
TEST(GraphicControlTest, SharedBitsBringBothEventsOfAPair) {
    CRecordingSink sink;
    CGraphicControl control;
    control.SetEventSink(&sink);
    control.SetEventMask(kEventRButtonDown);
    for (uint32_t m : {WM_RBUTTONDOWN, WM_RBUTTONDBLCLK, WM_RBUTTONUP, WM_MOUSEWHEEL})
        control.OnMessage(m, 0, 0);
    EXPECT_EQ(sink.events, (std::vector<std::string>{"RDown@0,0", "RDbl@0,0"}));
    sink.events.clear();
    // SetEventMask replaces the mask rather than adding to it, so now only the release and wheel
    // pair pass.
    control.SetEventMask(kEventRButtonUp);
    for (uint32_t m : {WM_RBUTTONDOWN, WM_RBUTTONDBLCLK, WM_RBUTTONUP, WM_MOUSEWHEEL})
        control.OnMessage(m, 0, 0);
    EXPECT_EQ(sink.events, (std::vector<std::string>{"RUp@0,0", "Wheel@0,0"}));
}

// Only the release at (20, 20) is followed by Click; releases at (60, 20) and (-3, -4) give LUp
// alone, so LUp always comes first and Click needs the release point inside the control.
TEST(GraphicControlTest, LeftUpClicksOnlyInsideAndNoSinkMeansNoEvents) {
    CWinControl parent;
    CRecordingSink sink;
    // Heap-allocated and never deleted here, because Create registers it with the parent, as the
    // registration test shows.
    auto* control = new CGraphicControl;
    ASSERT_TRUE(control->Create(&parent, {10, 10, 50, 30}));
    control->SetEventSink(&sink);
    control->SetEventMask(kEventLButtonUp | kEventClick);
    control->OnMessage(WM_LBUTTONUP, 0, MakeLParam(20, 20));
    control->OnMessage(WM_LBUTTONUP, 0, MakeLParam(60, 20)); // released off the control
    control->OnMessage(WM_LBUTTONUP, 0, MakeLParam(-3, -4)); // from outside the window, under capture
    EXPECT_EQ(sink.events, (std::vector<std::string>{"LUp@20,20", "Click", "LUp@60,20", "LUp@-3,-4"}));

    control->SetEventSink(nullptr);
    control->SetEventMask(0xFFFFFFFF);
    control->OnMessage(WM_LBUTTONUP, 0, MakeLParam(20, 20)); // must not crash without a sink
    // Even with every mask bit set, WantsEvent answers false once the sink is cleared.
    EXPECT_FALSE(control->WantsEvent(kEventClick));
}

// A null parent fails Create and leaves Parent null; the rect {5, 5, 5, 20} is rejected as empty
// yet the control is still added to the parent's list.
TEST(GraphicControlTest, CreateRegistersWithTheContainerAndRejectsNullParentOrEmptyRect) {
    CWinControl parent;
    CGraphicControl orphan;
    EXPECT_FALSE(orphan.Create(nullptr, {0, 0, 10, 10}));
    EXPECT_EQ(orphan.Parent(), nullptr);

    auto* first = new CGraphicControl;
    auto* empty = new CGraphicControl;
    EXPECT_TRUE(first->Create(&parent, {0, 0, 10, 10}));
    EXPECT_FALSE(empty->Create(&parent, {5, 5, 5, 20}));
    // The empty one stays registered (and belongs to the container).
    ASSERT_EQ(parent.ChildCount(), 2);
    // Children keeps the order in which Create was called.
    EXPECT_EQ(parent.Children()[0], first);
    EXPECT_EQ(parent.Children()[1], empty);
    // Deleting a control takes it out of the list.
    delete first;
    ASSERT_EQ(parent.ChildCount(), 1);
    EXPECT_EQ(parent.Children()[0], empty);
}

TEST(GraphicControlTest, HoverSwapsTheParentCursorAndLeaveRestoresIt) {
    CWinControl parent;
    parent.SetCursor(ECursor::kIBeam);
    auto* control = new CGraphicControl;
    control->Create(&parent, {0, 0, 10, 10});
    control->SetHoverCursor(ECursor::kHand);
    control->OnMessage(WM_MOUSEHOVER, 0, MakeLParam(1, 1));
    EXPECT_TRUE(control->IsHovered());
    EXPECT_EQ(parent.Cursor(), ECursor::kHand);
    control->OnMessage(WM_MOUSELEAVE, 0, 0);
    EXPECT_FALSE(control->IsHovered());
    EXPECT_EQ(parent.Cursor(), ECursor::kIBeam);
    // A second leave must not put back a stale cursor.
    parent.SetCursor(ECursor::kWait);
    control->OnMessage(WM_MOUSELEAVE, 0, 0);
    EXPECT_EQ(parent.Cursor(), ECursor::kWait);
    // A control deleted while hovered gives the cursor back too.
    control->OnMessage(WM_MOUSEHOVER, 0, 0);
    EXPECT_EQ(parent.Cursor(), ECursor::kHand);
    // Hover at the line above saved kWait and set kHand; removing the hovered control puts kWait
    // back, the cursor current when that hover began.
    parent.RemoveChild(control);
    EXPECT_EQ(parent.Cursor(), ECursor::kWait);
}

TEST(GraphicControlTest, ImageControlTakesTheNaturalSizeOrFallsBackTo50By25) {
    CWinControl parent;
    auto* skin = new CImageControl;
    // Created from resource 346, the control takes the image's natural 24 by 22 size at (7, 9).
    EXPECT_TRUE(skin->Create(&parent, 7, 9, 346)); // the 24x22 logo
    EXPECT_EQ(skin->Rect(), MakeRect(7, 9, 24, 22));
    auto* missing = new CImageControl;
    // An unloadable path still succeeds, with a null image and a 50 by 25 fallback size.
    EXPECT_TRUE(missing->Create(&parent, 3, 4, std::string("/nonexistent/picture.png")));
    EXPECT_EQ(missing->Rect(), MakeRect(3, 4, 50, 25));
    EXPECT_EQ(missing->Image(), nullptr);

    // Painting: stretched into its rectangle, nothing when it has no image or is hidden.
    CCanvas canvas(80, 60, RGB(1, 2, 3));
    missing->Paint(canvas.Dc());
    EXPECT_EQ(canvas.CountNot({0, 0, 80, 60}, RGB(1, 2, 3)), 0);
    auto* stretched = new CImageControl;
    // Created from a missing path, then given resource 346 through SetImage, so painting uses the
    // image set last, stretched into 48 by 44 at (10, 10).
    stretched->Create(&parent, MakeRect(10, 10, 48, 44), std::string("/nonexistent.png"));
    stretched->SetImage(LoadSkinImage(346));
    stretched->SetVisible(false);
    stretched->Paint(canvas.Dc());
    EXPECT_EQ(canvas.CountNot({0, 0, 80, 60}, RGB(1, 2, 3)), 0);
    stretched->SetVisible(true);
    stretched->Paint(canvas.Dc());
    // The brace rect here is left, top, right, bottom: 10 + 48 = 58 and 10 + 44 = 54. More than a
    // quarter of 2112 pixels, so at least 529, must be inked there.
    EXPECT_GT(canvas.CountNot({10, 10, 58, 54}, RGB(1, 2, 3)), 48 * 44 / 4);
    EXPECT_EQ(canvas.CountNot({0, 0, 80, 10}, RGB(1, 2, 3)), 0);
    // Nothing may be drawn above row 10 or right of column 58, so the stretch stays inside the
    // rectangle.
    EXPECT_EQ(canvas.CountNot({58, 0, 80, 60}, RGB(1, 2, 3)), 0);
}

TEST(GraphicControlTest, LabelDrawsItsTextAlignedInsideItsRectangle) {
    struct Case {
        int alignment;
        uint32_t format;
        int inkFrom, inkTo; // the columns of the 200-wide label where the ink must lie
    } cases[] = {{CLabelControl::kAlignLeft, DT_LEFT, 0, 60},
                 {CLabelControl::kAlignRight, DT_RIGHT, 140, 200},
                 {CLabelControl::kAlignCentre, DT_CENTER, 70, 130}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alignment);
        // TextFormat always adds DT_SINGLELINE and DT_VCENTER to the horizontal flag.
        EXPECT_EQ(CLabelControl::TextFormat(c.alignment), c.format | DT_SINGLELINE | DT_VCENTER);
        CWinControl parent;
        auto* label = new CLabelControl;
        label->Create(&parent, MakeRect(20, 10, 200, 30), "游戏", c.alignment, RGB(255, 255, 255));
        CCanvas canvas(260, 60, RGB(0, 0, 0));
        label->Paint(canvas.Dc());
        // The label starts at x = 20, so the right-aligned case looks for ink in canvas columns
        // 160 to 219.
        EXPECT_GT(canvas.CountNot(MakeRect(20 + c.inkFrom, 10, c.inkTo - c.inkFrom, 30), RGB(0, 0, 0)), 20);
        const int total = canvas.CountNot({0, 0, 260, 60}, RGB(0, 0, 0));
        // The window count must equal the whole canvas count, so no ink falls outside the expected
        // columns.
        EXPECT_EQ(canvas.CountNot(MakeRect(20 + c.inkFrom, 10, c.inkTo - c.inkFrom, 30), RGB(0, 0, 0)), total);
        // Vertically centred: nothing in the top and bottom 6 rows of the 30-high box.
        EXPECT_EQ(canvas.CountNot(MakeRect(20, 10, 200, 6), RGB(0, 0, 0)), 0);
        // Rows 34 to 39 are the bottom 6 rows of the box spanning rows 10 to 39.
        EXPECT_EQ(canvas.CountNot(MakeRect(20, 34, 200, 6), RGB(0, 0, 0)), 0);
    }
}

TEST(GraphicControlTest, LabelSkipsEmptyTextAndHiddenState) {
    CWinControl parent;
    auto* label = new CLabelControl;
    label->Create(&parent, MakeRect(0, 0, 100, 20), "", CLabelControl::kAlignLeft, RGB(255, 255, 255));
    CCanvas canvas(100, 20, RGB(0, 0, 0));
    label->Paint(canvas.Dc());
    EXPECT_EQ(canvas.CountNot({0, 0, 100, 20}, RGB(0, 0, 0)), 0);
    label->SetText("下载");
    EXPECT_EQ(label->Text(), "下载");
    label->Hide();
    label->Paint(canvas.Dc());
    EXPECT_EQ(canvas.CountNot({0, 0, 100, 20}, RGB(0, 0, 0)), 0);
    label->Show();
    label->Paint(canvas.Dc());
    EXPECT_GT(canvas.CountNot({0, 0, 100, 20}, RGB(0, 0, 0)), 10);
    // The font is compared by address, so the label uses the shared default font object itself.
    EXPECT_EQ(&label->Font(), &DefaultUiFont());
}

TEST(GraphicControlTest, LineIsDarkOnTopAndWhiteBelowAcrossTheWidth) {
    CWinControl parent;
    auto* line = new CLineControl;
    // The rect {2, 32, 497, 34} is two rows high: row 32 is painted dark and row 33 white.
    line->Create(&parent, {2, 32, 497, 34});
    CCanvas canvas(500, 40, RGB(228, 228, 228));
    line->Paint(canvas.Dc());
    for (int x : {2, 250, 496}) {
        EXPECT_EQ(canvas.At(x, 32), RGB(7, 34, 51)) << x;
        EXPECT_EQ(canvas.At(x, 33), RGB(255, 255, 255)) << x;
    }
    EXPECT_EQ(canvas.At(1, 32), RGB(228, 228, 228));
    // Column 497 stays background, so the right edge of the rect is exclusive and the line covers
    // columns 2 to 496.
    EXPECT_EQ(canvas.At(497, 32), RGB(228, 228, 228));
    EXPECT_EQ(canvas.At(100, 31), RGB(228, 228, 228));
    EXPECT_EQ(canvas.At(100, 34), RGB(228, 228, 228));
}

} // namespace
} // namespace ld
