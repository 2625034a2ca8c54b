// zListView without a display: item layout around the scroll bar, selection by index, by press
// and by the arrow keys, scrolling by wheel and by dragging the thumb through the tree's capture,
// removal handing the item back, and painting of the background and the selected row.
#include "ui/skin/ZListView.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <memory>
#include <vector>

namespace ld {
namespace {

class CHost : public IWidgetHost {
public:
    void InvalidateHostRect(const CRect*) override { ++invalidations; }
    void SetHostCapture(bool on) override { capture = on; }
    CPoint HostScreenToClient(CPoint p) const override { return {p.x - 1000, p.y - 500}; }
    void SetHostCursor(ECursor) override {}
    int invalidations = 0;
    bool capture = false;
};

// A row that paints itself white when selected, grey otherwise, and counts its layouts.
class CRow : public zListItem {
public:
    void Paint(CDC& dc) override {
        dc.FillRect({0, 0, Width(), Height()}, IsSelected() ? RGB(255, 255, 255) : RGB(90, 90, 90));
    }
    void OnLayout() override { ++layouts; }
    int layouts = 0;
};

class CSelections : public IListViewCallback {
public:
    void OnSelChanged(int index) override { seen.push_back(index); }
    std::vector<int> seen;
};

// The list sits at (50, 40) in a root that stands for the host's client area.
struct CListFixture {
    CListFixture(int items, int itemHeight, int width, int height) {
        root.SetRect({0, 0, 800, 600});
        root.SetHostWindow(&host);
        list = root.Add(std::make_unique<zListView>());
        list->SetItemHeight(itemHeight);
        list->SetCallback(&selections);
        list->SetRect(MakeRect(50, 40, width, height));
        for (int i = 0; i < items; ++i)
            rows.push_back(static_cast<CRow*>(list->AddItem(std::make_unique<CRow>())));
        list->Layout();
    }
    CHost host;
    zWidget root;
    zListView* list = nullptr;
    CSelections selections;
    std::vector<CRow*> rows;
};

TEST(ZListViewTest, LaysItemsOutAroundTheScrollBarThatAppearsOnlyWhenTheyDoNotFit) {
    struct Case {
        int items, itemHeight, width, height;
        bool bar;
        int right, maximum;
    };
    const Case cases[] = {
        {3, 45, 300, 200, false, 292, 0}, // content 167 fits
        {3, 45, 300, 100, true, 272, 67}, // scroll bar shown, items end 28 before the edge
        {0, 50, 300, 100, false, 292, 0},   {4, 50, 200, 240, false, 192, 0}, // content 240: exactly fits
        {10, 50, 200, 240, true, 172, 348},
    };
    for (const Case& c : cases) {
        CListFixture f(c.items, c.itemHeight, c.width, c.height);
        EXPECT_EQ(f.list->ContentHeight(), c.items * (c.itemHeight + 8) + 8);
        EXPECT_EQ(f.list->ScrollBar()->IsVisible(), c.bar) << c.items << " in " << c.height;
        EXPECT_EQ(f.list->ScrollBar()->Maximum(), c.maximum) << c.items << " in " << c.height;
        EXPECT_EQ(f.list->ScrollBar()->Rect(), (CRect{c.width - 16, 0, c.width, c.height}));
        for (int i = 0; i < c.items; ++i) {
            const int top = i * (c.itemHeight + 8) + 8;
            EXPECT_EQ(f.rows[i]->Rect(), (CRect{8, top, c.right, top + c.itemHeight})) << "item " << i;
            EXPECT_GT(f.rows[i]->layouts, 0);
        }
    }
}

TEST(ZListViewTest, SelectReportsChangesOnlyAndTheArrowKeysWrapAround) {
    CListFixture f(3, 45, 300, 200);
    f.list->Select(3);
    f.list->Select(-1);
    EXPECT_EQ(f.list->Selected(), -1);
    f.list->Select(1);
    f.list->Select(1);
    EXPECT_EQ(f.selections.seen, (std::vector<int>{1}));
    EXPECT_TRUE(f.rows[1]->IsSelected());

    struct Step {
        uint32_t key;
        int selected;
    };
    const Step steps[] = {{VK_DOWN, 2}, {VK_DOWN, 0}, {VK_UP, 2}, {VK_UP, 1}, {VK_LEFT, 1}};
    for (const Step& s : steps) {
        f.root.OnMessage(WM_KEYDOWN, s.key, 0); // the list is the root's last child
        EXPECT_EQ(f.list->Selected(), s.selected) << "key " << s.key;
    }
    EXPECT_EQ(f.selections.seen, (std::vector<int>{1, 2, 0, 2, 1}));
    for (CRow* row : f.rows)
        EXPECT_EQ(row->IsSelected(), row == f.rows[1]);

    // With nothing selected, down starts at the first row and up at the last.
    CListFixture g(3, 45, 300, 200);
    g.list->OnMessage(WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(g.list->Selected(), 0);
    CListFixture h(3, 45, 300, 200);
    h.list->OnMessage(WM_KEYDOWN, VK_UP, 0);
    EXPECT_EQ(h.list->Selected(), 2);
    CListFixture empty(0, 45, 300, 200);
    empty.list->OnMessage(WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_TRUE(empty.selections.seen.empty());
}

TEST(ZListViewTest, APressOnARowSelectsIt) {
    CListFixture f(3, 45, 300, 200);
    // Host point: list origin (50, 40) + row 2's top 124 + a bit.
    f.root.OnMessage(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(50 + 20, 40 + 124 + 5));
    EXPECT_EQ(f.list->Selected(), 2);
    f.root.OnMessage(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(50 + 20, 40 + 4)); // the gap above row 0
    EXPECT_EQ(f.list->Selected(), 2);
}

TEST(ZListViewTest, TheWheelAndTheThumbScrollTheRows) {
    CListFixture f(10, 50, 200, 240); // content 588, maximum 348
    const LPARAM screen = MakeLParam(1000 + 100, 500 + 100);
    f.root.OnMessage(WM_MOUSEWHEEL, MakeWParam(0, -120), screen);
    EXPECT_EQ(f.list->ScrollBar()->GetPos(), 30);
    EXPECT_EQ(f.rows[0]->Rect().top, 8 - 30);
    f.root.OnMessage(WM_MOUSEWHEEL, MakeWParam(0, 240), screen);
    EXPECT_EQ(f.rows[0]->Rect().top, 8);

    // Grab the thumb (bar at x 184..200 of the list, thumb from y 20) and drag it to the bottom.
    zScrollBar* bar = f.list->ScrollBar();
    const int thumbTop = bar->ThumbRect().top;
    f.root.OnMessage(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(50 + 190, 40 + thumbTop + 2));
    ASSERT_TRUE(bar->IsDragging());
    EXPECT_TRUE(f.host.capture);
    f.root.OnMessage(WM_MOUSEMOVE, MK_LBUTTON, MakeLParam(700, 590)); // anywhere: the bar has the mouse
    EXPECT_EQ(bar->GetPos(), 348);
    EXPECT_EQ(f.rows[9]->Rect().bottom, 240 - 8);
    f.root.OnMessage(WM_LBUTTONUP, 0, MakeLParam(700, 590));
    EXPECT_FALSE(f.host.capture);
    EXPECT_FALSE(bar->IsDragging());
    f.root.OnMessage(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(50 + 20, 40 + 200)); // rows react again
    EXPECT_NE(f.list->Selected(), -1);
}

TEST(ZListViewTest, RemovingAnItemHandsItBackAndKeepsTheRestInsideTheRange) {
    CListFixture f(10, 50, 200, 240);
    f.list->ScrollBar()->OnMessage(WM_MOUSEWHEEL, MakeWParam(0, -2400), 0); // to the bottom
    ASSERT_EQ(f.list->ScrollBar()->GetPos(), 348);
    f.list->Select(9);
    std::unique_ptr<zListItem> removed = f.list->RemoveItem(9);
    ASSERT_EQ(removed.get(), f.rows[9]);
    EXPECT_FALSE(removed->IsSelected());
    EXPECT_EQ(removed->List(), nullptr);
    EXPECT_EQ(f.list->Count(), 9);
    EXPECT_EQ(f.list->Selected(), -1);
    EXPECT_EQ(f.list->ScrollBar()->GetPos(), 290);
    EXPECT_EQ(f.rows[8]->Rect().bottom, 240 - 8);
    EXPECT_EQ(f.list->RemoveItem(9), nullptr);

    for (int i = 0; i < 6; ++i)
        f.list->RemoveItem(0);
    EXPECT_FALSE(f.list->ScrollBar()->IsVisible());
    EXPECT_EQ(f.list->ScrollBar()->GetPos(), 0);
    EXPECT_EQ(f.rows[6]->Rect(), (CRect{8, 8, 192, 58}));
}

TEST(ZListViewTest, PaintsTheBackgroundThenTheRows) {
    CListFixture f(3, 45, 300, 200);
    f.list->SetBackground(RGB(21, 28, 35));
    f.list->Select(1);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 300, 200);
    {
        CDC dc;
        dc.Attach(cairo_create(surface), true);
        f.list->Paint(dc);
    }
    cairo_surface_flush(surface);
    auto at = [&](int x, int y) {
        const uint8_t* p = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface) + x * 4;
        return RGB(p[2], p[1], p[0]);
    };
    EXPECT_EQ(at(4, 4), RGB(21, 28, 35));
    EXPECT_EQ(at(20, 20), RGB(90, 90, 90));
    EXPECT_EQ(at(20, 70), RGB(255, 255, 255));
    EXPECT_EQ(at(295, 70), RGB(21, 28, 35)); // no scroll bar: background to the edge
    cairo_surface_destroy(surface);
}

} // namespace
} // namespace ld
