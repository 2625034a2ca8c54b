/*
 * Keeps a list of rows next to the widget's own children. m_items holds the rows in list order,
 * and the children also hold the scroll bar. AddItem and RemoveItem change both lists together and
 * then call Layout. Layout places the rows from the scroll bar's position. Selection is a flag on
 * each row; Select clears the old flag before it sets the new one and then tells the callback. The
 * list passes wheel messages to the scroll bar, turns the arrow keys into selection changes, and
 * routes every other message to its children.
 */
#include "ui/skin/ZListView.h"

#include <algorithm>

namespace ld {

void zListItem::OnMessage(uint32_t message, WPARAM wParam, LPARAM lParam) {
    // A row that is not in a list has a null m_list, so a press on it selects nothing but still
    // reaches its own widgets.
    if (message == WM_LBUTTONDOWN && m_list) m_list->Select(m_list->IndexOf(this));
    RouteToChildren(message, wParam, lParam);
}

zListView::zListView() {
    auto bar = std::make_unique<zScrollBar>();
    bar->SetBackColour(RGB(21, 28, 35));
    // Scrolling comes back through OnScroll, which lays the rows out again at the new position.
    bar->SetCallback(this);
    m_scrollBar = Add(std::move(bar));
}

zListItem* zListView::AddItem(std::unique_ptr<zListItem> item) {
    if (!item) return nullptr;
    // The back-pointer is set before the row is added, so a press on the row can select it through
    // the list.
    item->m_list = this;
    zListItem* added = Add(std::move(item));
    m_items.push_back(added);
    Layout();
    return added;
}

std::unique_ptr<zListItem> zListView::RemoveItem(int index) {
    if (index < 0 || index >= Count()) return nullptr;
    zListItem* item = m_items[index];
    m_items.erase(m_items.begin() + index);
    std::unique_ptr<zWidget> detached = DetachChild(item);
    // Clearing the flag means the row carries no selection into another list. Removing the
    // selected row leaves the list with nothing selected and raises no OnSelChanged.
    item->m_list = nullptr;
    item->m_selected = false;
    Layout();
    InvalidateHost();
    // The detached widget is the same object as the row taken from m_items, so it is cast back to
    // its row type.
    return std::unique_ptr<zListItem>(static_cast<zListItem*>(detached.release()));
}

zListItem* zListView::Item(int index) const {
    return index >= 0 && index < Count() ? m_items[index] : nullptr;
}

int zListView::IndexOf(const zListItem* item) const {
    auto it = std::find(m_items.begin(), m_items.end(), item);
    return it == m_items.end() ? -1 : static_cast<int>(it - m_items.begin());
}

int zListView::Selected() const {
    for (int i = 0; i < Count(); ++i) {
        if (m_items[i]->m_selected) return i;
    }
    return -1;
}

void zListView::Select(int index) {
    // Returning early when the row is already selected means that pressing it again raises no
    // second OnSelChanged.
    if (index < 0 || index >= Count() || m_items[index]->m_selected) return;
    // When nothing is selected, Selected() returns -1 and Item(-1) is null, so there is no old row
    // to clear.
    if (zListItem* old = Item(Selected())) {
        old->m_selected = false;
        old->Invalidate();
    }
    m_items[index]->m_selected = true;
    m_items[index]->Invalidate();
    if (m_callback) m_callback->OnSelChanged(index);
}

int zListView::ContentHeight() const {
    // With 3 rows 50 high and kMargin 8, the height is 3 × 58 + 8 = 182.
    return Count() * (m_itemHeight + kMargin) + kMargin;
}

void zListView::Layout() {
    const int w = Width(), h = Height(), content = ContentHeight();
    const bool needBar = h < content;
    // The bar first: its range decides how far the items may be scrolled, so items removed from
    // the end never leave the rest scrolled past the new bottom.
    m_scrollBar->SetRect({w - kScrollBarWidth, 0, w, h});
    m_scrollBar->OnLayout();
    m_scrollBar->SetContentHeight(content);
    if (!needBar) {
        m_scrollBar->SetVisible(false);
        m_scrollBar->SetRange(0, 0);
    } else {
        m_scrollBar->SetVisible(true);
        m_scrollBar->SetRange(m_scrollBar->GetPos(), content - h);
    }
    const int position = m_scrollBar->GetPos();
    const int right = needBar ? w - kMargin - 20 : w - kMargin;
    for (int i = 0; i < Count(); ++i) {
        // With a scroll position of 0, row 1 starts at 58 + 8 = 66. Scrolling by 30 moves it up to
        // 36.
        const int top = i * (m_itemHeight + kMargin) - position + kMargin;
        m_items[i]->SetRect({kMargin, top, right, top + m_itemHeight});
        m_items[i]->OnLayout();
    }
    m_scrollBar->Invalidate();
    Invalidate();
}

void zListView::Paint(CDC& dc) {
    dc.FillRect({0, 0, Width(), Height()}, m_background);
    PaintChildren(dc);
}

void zListView::OnMessage(uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_MOUSEWHEEL) {
        m_scrollBar->OnMessage(message, wParam, lParam);
        return;
    }
    // The arrow keys stop here and never reach the rows.
    if (message == WM_KEYDOWN && Count() > 0 && (wParam == VK_DOWN || wParam == VK_UP)) {
        const int n = Count(), i = Selected();
        if (wParam == VK_DOWN) {
            // With 3 rows, down from row 2 wraps to (2 + 1) % 3 = 0. With nothing selected (-1) it
            // picks row 0. Up from row 0 gives (0 + 3 − 1) % 3 = 2.
            Select((i + 1) % n);
        } else {
            // With nothing selected, up starts from the bottom, as down starts from the top.
            Select(i < 0 ? n - 1 : (i + n - 1) % n);
        }
        return;
    }
    RouteToChildren(message, wParam, lParam);
}

// Both arguments are ignored; Layout reads the position from the scroll bar itself.
void zListView::OnScroll(int, int) {
    Layout();
    Invalidate();
}

} // namespace ld
