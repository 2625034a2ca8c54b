// zListView: a vertical list of items (z-widgets themselves, painted by their own classes) with
// one selected item, keyboard selection with the arrow keys, and a scroll bar that appears when
// the items do not fit.
//
// Thread: the UI thread only.
#pragma once

#include <memory>
#include <vector>

#include "ui/skin/ZWidget.h"
#include "ui/skin/ZWidgets.h"

namespace ld {

class IListViewCallback {
public:
    virtual ~IListViewCallback() = default;
    virtual void OnSelChanged(int index) = 0;
};

class zListView;

// One row of a list. Subclasses paint it and may hold widgets of their own; a press on the row
// selects it before the press reaches those widgets.
class zListItem : public zWidget {
public:
    zListView* List() const { return m_list; }
    bool IsSelected() const { return m_selected; }

    void OnMessage(uint32_t message, WPARAM wParam, LPARAM lParam) override;

private:
    friend class zListView;
    zListView* m_list = nullptr;
    bool m_selected = false;
};

class zListView : public zWidget, public IScrollBarCallbak {
public:
    static constexpr int kMargin = 8;
    static constexpr int kScrollBarWidth = 16;

    zListView();

    // Appends an item (owned by the list from now on) and lays the list out again.
    zListItem* AddItem(std::unique_ptr<zListItem> item);
    // Takes the item out of the list and hands it back; null for an index beyond the list.
    std::unique_ptr<zListItem> RemoveItem(int index);
    // Selects the item and reports it; ignored beyond the list or when it is already selected.
    void Select(int index);
    void Layout();

    int Count() const { return static_cast<int>(m_items.size()); }
    zListItem* Item(int index) const;
    int IndexOf(const zListItem* item) const;
    // The selected item's index, or -1.
    int Selected() const;
    zScrollBar* ScrollBar() const { return m_scrollBar; }
    // The height of the items and the gaps between them, without scrolling.
    int ContentHeight() const;

    void SetItemHeight(int height) { m_itemHeight = height; }
    int ItemHeight() const { return m_itemHeight; }
    void SetBackground(COLORREF colour) { m_background = colour; }
    void SetCallback(IListViewCallback* callback) { m_callback = callback; }

    void OnLayout() override { Layout(); }
    void Paint(CDC& dc) override;
    void OnMessage(uint32_t message, WPARAM wParam, LPARAM lParam) override;
    void OnScroll(int position, int maximum) override;

private:
    std::vector<zListItem*> m_items; // children of this widget, in list order
    int m_itemHeight = 50;
    COLORREF m_background = RGB(21, 28, 35);
    zScrollBar* m_scrollBar = nullptr; // a child of this widget
    IListViewCallback* m_callback = nullptr;
};

} // namespace ld
