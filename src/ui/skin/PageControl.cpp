#include "ui/skin/PageControl.h"

#include <gtk/gtk.h>

namespace ld {

CTabSheet::~CTabSheet() {
    Destroy();
}

LRESULT CTabSheet::WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SETFOCUS && Widget()) {
        // The window layer keeps its child list to itself; the canvas holds the child windows'
        // widgets in creation order, so the first of them is the first child window.
        GList* children = gtk_container_get_children(GTK_CONTAINER(Widget()));
        if (children) gtk_widget_grab_focus(GTK_WIDGET(children->data));
        g_list_free(children);
        return 0;
    }
    return CWinControl::WindowProc(message, wParam, lParam);
}

CPageControl::~CPageControl() {
    m_sheets.clear();
    Destroy();
}

CTabSheet* CPageControl::AddSheet() {
    auto sheet = std::make_unique<CTabSheet>(this);
    if (!sheet->Create(*this, InnerRect(), {}, false)) return nullptr;
    m_sheets.push_back(std::move(sheet));
    return m_sheets.back().get();
}

CTabSheet* CPageControl::Sheet(int index) const {
    return IsValidIndex(index) ? m_sheets[index].get() : nullptr;
}

void CPageControl::SetActivePage(int index) {
    if (index == m_active) return;
    if (IsValidIndex(index)) m_sheets[index]->Show();
    if (IsValidIndex(m_active)) m_sheets[m_active]->Hide();
    m_active = index;
}

void CPageControl::OnResize(int type, int cx, int cy) {
    CWinControl::OnResize(type, cx, cy);
    if (type == SIZE_MINIMIZED) return;
    const int e = BorderWidth() + InnerBorderWidth();
    const CRect area = CRect{0, 0, cx, cy}.Inflate(-e, -e);
    for (const auto& sheet : m_sheets)
        sheet->MoveWindow(area);
}

} // namespace ld
