#include "ui/mainwindow/NavBar.h"

#include <algorithm>

#include "ui/skin/SkinResources.h"

namespace ld {
namespace {

// The search edit sits in the box's dark text field with no frame of its own.
GtkCssProvider* SearchEditStyle() {
    static GtkCssProvider* provider = [] {
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css,
                                        "entry.ld-nav-search { background: #0d2032; color: #838e99; border: 0;"
                                        " border-radius: 0; box-shadow: none; padding: 0 2px; min-height: 0; }"
                                        "entry.ld-nav-search selection { background: #2b6a99; color: #ffffff; }",
                                        -1, nullptr);
        return css;
    }();
    return provider;
}

// A frame's size from its image; the table's sizes when the image is missing, so that a client
// without its skin still clicks where the items would be.
CSize FrameSize(const CNavItemSpec& spec) {
    if (const CSkinImage* image = CSkinShared::Image(spec.skinId))
        return {image->Width() / spec.columns, image->Height()};
    return spec.command == kNavCmdSearch ? CSize{17, 17} : CSize{72, 23};
}

} // namespace

CGameNavigateBar::~CGameNavigateBar() {
    DropSearchEdit();
}

CRect CGameNavigateBar::BarRect(const CRect& sheet) {
    return {sheet.left, sheet.top, sheet.right, std::min(sheet.bottom, sheet.top + kNavBarHeight)};
}

CRect CGameNavigateBar::BrowserRect(const CRect& sheet) {
    return {sheet.left, std::min(sheet.bottom, sheet.top + kNavBarHeight), sheet.right, sheet.bottom};
}

bool CGameNavigateBar::Create(CWindow& sheet, Hooks hooks) {
    m_hooks = std::move(hooks);
    for (int i = 0; i < kNavSectionCount; ++i)
        m_items[i].spec = kNavSections[i];
    m_items[kSearchPosition].spec = kNavSearchButton;
    // The images load before the window so that its first layout knows the frame sizes.
    CSkinShared::Image(kNavBackgroundSkin);
    CSkinShared::Image(kNavSearchBoxSkin);
    if (!CWinControl::Create(sheet, BarRect(sheet.GetClientRect()))) return false;
    m_selected = 0;
    m_items[m_selected].state = kSelected;
    Invalidate();
    return true;
}

void CGameNavigateBar::EnsureSearchEdit() {
    if (m_edit || !IsCreated()) return;
    CreateSearchEdit();
    // The prompt the bar painted in the box is the edit's now.
    InvalidateRect(&m_editRect, false);
}

void CGameNavigateBar::CreateSearchEdit() {
    GtkWidget* entry = gtk_entry_new();
    g_object_ref_sink(entry);
    gtk_widget_set_name(entry, "ld-nav-search");
    GtkStyleContext* style = gtk_widget_get_style_context(entry);
    gtk_style_context_add_class(style, "ld-nav-search");
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(SearchEditStyle()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    PangoFontDescription* font = pango_font_description_from_string("宋体");
    pango_font_description_set_absolute_size(font, 13 * PANGO_SCALE);
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_font_desc_new(font));
    gtk_entry_set_attributes(GTK_ENTRY(entry), attrs);
    pango_attr_list_unref(attrs);
    pango_font_description_free(font);
    gtk_entry_set_has_frame(GTK_ENTRY(entry), FALSE);
    gtk_entry_set_max_length(GTK_ENTRY(entry), kNavSearchLimit);
    gtk_entry_set_text(GTK_ENTRY(entry), kSearchPrompt);
    gtk_widget_set_size_request(entry, m_editRect.Width(), m_editRect.Height());
    gtk_fixed_put(GTK_FIXED(Widget()), entry, m_editRect.left, m_editRect.top);
    g_signal_connect(entry, "focus-in-event", G_CALLBACK(&CGameNavigateBar::OnEditFocusIn), this);
    g_signal_connect(entry, "activate", G_CALLBACK(&CGameNavigateBar::OnEditActivate), this);
    // Pointer events the edit leaves unhandled would travel on to the bar with the edit's own
    // coordinates, where a release in the middle of the box reads as a click on the home item.
    for (const char* signal : {"button-press-event", "button-release-event", "motion-notify-event", "scroll-event"})
        g_signal_connect_after(entry, signal, G_CALLBACK(&CGameNavigateBar::OnEditPointer), nullptr);
    gtk_widget_show(entry);
    if (gtk_widget_get_realized(Widget())) {
        // A child put into the bar after it has been laid out gets no allocation from GTK until
        // the bar's size changes: the edit made later is placed here.
        gtk_widget_get_preferred_size(entry, nullptr, nullptr);
        GtkAllocation at{m_editRect.left, m_editRect.top, m_editRect.Width(), m_editRect.Height()};
        gtk_widget_size_allocate(entry, &at);
    }
    m_edit = entry;
}

void CGameNavigateBar::DropSearchEdit() {
    if (!m_edit) return;
    g_signal_handlers_disconnect_by_data(m_edit, this);
    g_object_unref(m_edit);
    m_edit = nullptr;
}

gboolean CGameNavigateBar::OnEditFocusIn(GtkWidget* widget, GdkEvent*, gpointer) {
    // Taking the focus clears the box, the prompt and an earlier search alike.
    gtk_entry_set_text(GTK_ENTRY(widget), "");
    return FALSE;
}

gboolean CGameNavigateBar::OnEditPointer(GtkWidget*, GdkEvent*, gpointer) {
    return TRUE;
}

void CGameNavigateBar::OnEditActivate(GtkEntry*, gpointer self) {
    static_cast<CGameNavigateBar*>(self)->Search();
}

std::string CGameNavigateBar::SearchText() const {
    // Before the edit is made, the box holds the prompt it will start with.
    return m_edit ? gtk_entry_get_text(GTK_ENTRY(m_edit)) : kSearchPrompt;
}

void CGameNavigateBar::SetSearchText(std::string_view text) {
    EnsureSearchEdit();
    if (m_edit) gtk_entry_set_text(GTK_ENTRY(m_edit), std::string(text).c_str());
}

std::string CGameNavigateBar::Service(const std::string& key) const {
    return m_hooks.service ? m_hooks.service(key) : std::string();
}

void CGameNavigateBar::Layout(int width) {
    for (int i = 0; i < kNavSectionCount; ++i) {
        const CSize frame = FrameSize(m_items[i].spec);
        m_items[i].rect = MakeRect(NavSectionLeft(i, frame.cx), kNavItemTop, frame.cx, frame.cy);
    }
    const CSize button = FrameSize(kNavSearchButton);
    const CPoint at = NavSearchButtonPos(width);
    m_items[kSearchPosition].rect = MakeRect(at.x, at.y, button.cx, button.cy);
    m_editRect = NavSearchEditRect(width);
    if (m_edit) {
        gtk_widget_set_size_request(m_edit, m_editRect.Width(), m_editRect.Height());
        gtk_fixed_move(GTK_FIXED(Widget()), m_edit, m_editRect.left, m_editRect.top);
    }
}

void CGameNavigateBar::OnSize(int type, int cx, int cy) {
    CWinControl::OnSize(type, cx, cy);
    Layout(cx);
    Invalidate();
}

int CGameNavigateBar::SelectedIndex() const {
    return NavSelectIndexOfCommand(m_items[m_selected].spec.command);
}

int CGameNavigateBar::ItemState(int position) const {
    return position >= 0 && position <= kSearchPosition ? m_items[position].state : -1;
}

CRect CGameNavigateBar::ItemRect(int position) const {
    return position >= 0 && position <= kSearchPosition ? m_items[position].rect : CRect{};
}

void CGameNavigateBar::SetState(CItem& item, int state) {
    if (item.state == state) return;
    item.state = state;
    if (IsCreated()) InvalidateRect(&item.rect, false);
}

void CGameNavigateBar::SelectItem(int index, bool navigate) {
    const int command = NavCommandOfSelectIndex(index);
    if (command >= 0) SelectCommand(command, navigate);
}

void CGameNavigateBar::SelectCommand(int command, bool navigate) {
    if (!m_hooks.navigate) return;
    if (command == kNavCmdSearch) {
        // The prompt or an empty box is searched as it stands: the portal's page shows what a
        // search for nothing finds.
        m_hooks.navigate(NavSearchUrl(SearchText(), [this](const std::string& key) { return Service(key); }));
        return;
    }
    const int position = NavSectionOfCommand(command);
    if (position < 0) return;
    // Selecting the selected item again opens its page again: that is how the user gets back to
    // the top of a section.
    if (navigate) m_hooks.navigate(Service(m_items[position].spec.serviceKey));
    for (int i = 0; i < kNavSectionCount; ++i)
        SetState(m_items[i], i == position ? kSelected : kNormal);
    m_selected = position;
}

bool CGameNavigateBar::SelectForAddress(const std::string& address) {
    const int index = NavIndexForAddress(address, [this](const std::string& key) { return Service(key); });
    if (index < 0) return false;
    SelectItem(index, false);
    return true;
}

void CGameNavigateBar::OnMouseMoveAt(int x, int y) {
    bool overItem = false;
    for (CItem& item : m_items) {
        const bool inside = item.rect.Contains(x, y);
        overItem = overItem || inside;
        if (item.state == kSelected) continue;
        SetState(item, inside ? kHover : kNormal);
    }
    SetCursor(overItem ? ECursor::kHand : ECursor::kArrow);
    TrackMouseEvent(TME_LEAVE);
}

void CGameNavigateBar::ClearHover() {
    // Leaving the bar takes the hover look away; the selected item keeps its own.
    for (CItem& item : m_items)
        if (item.state == kHover) SetState(item, kNormal);
}

LRESULT CGameNavigateBar::WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_MOUSEMOVE:
        OnMouseMoveAt(GetXLParam(lParam), GetYLParam(lParam));
        break;
    case WM_MOUSELEAVE:
        ClearHover();
        break;
    case WM_LBUTTONDOWN:
        // A click in the box before the edit exists: the edit is made and takes the focus (which
        // clears the prompt, as a click on the edit itself does).
        if (!m_edit && m_editRect.Contains(GetXLParam(lParam), GetYLParam(lParam))) {
            EnsureSearchEdit();
            if (m_edit) gtk_widget_grab_focus(m_edit);
        }
        break;
    case WM_LBUTTONUP:
        for (const CItem& item : m_items) {
            if (!item.rect.Contains(GetXLParam(lParam), GetYLParam(lParam))) continue;
            SelectCommand(item.spec.command, true);
            break;
        }
        break;
    case WM_DESTROY:
        DropSearchEdit();
        break;
    default:
        break;
    }
    return CWinControl::WindowProc(message, wParam, lParam);
}

void CGameNavigateBar::OnPaint() {
    CPaintDC paint(*this);
    if (paint.IsValid()) Paint(paint.Dc());
}

void CGameNavigateBar::Paint(CDC& dc) {
    const int width = ClientWidth();
    dc.FillRect(MakeRect(0, 0, width, kNavBarHeight), kFillColour);
    cairo_t* cr = dc.Cr();
    if (const CSkinImage* strip = CSkinShared::Image(kNavBackgroundSkin))
        strip->DrawStretched(cr, {0, 0, width, kNavBarHeight});
    if (const CSkinImage* box = CSkinShared::Image(kNavSearchBoxSkin)) {
        const CPoint at = NavSearchBoxPos(width);
        box->Draw(cr, at.x, at.y);
    }
    for (const CItem& item : m_items) {
        const CSkinImage* image = CSkinShared::Image(item.spec.skinId);
        if (!image) continue;
        const int column = std::min(item.state, item.spec.columns - 1);
        image->DrawFrame(cr, item.rect.left, item.rect.top, column, item.spec.columns);
    }
    if (!m_edit) {
        // The prompt as the edit will show it: its colour and font, 2 pixels in from the left.
        static const CFont promptFont("宋体", 13);
        dc.FillRect(m_editRect, kEditBackColour);
        const CRect text{m_editRect.left + 2, m_editRect.top, m_editRect.right, m_editRect.bottom};
        dc.DrawText(kSearchPrompt, text, promptFont, kEditTextColour, DT_LEFT | DT_SINGLELINE | DT_VCENTER);
    }
}

} // namespace ld
