/*
 * Runs the "添加游戏" dialog and the add-local-game operation built on it. Preset stores a name and an
 * accepted path before DoModal, and OnInitDialog copies them into two GTK entries placed on a
 * bordered panel. Browse and the entries' Enter key feed the same path and OK checks. OnOK stores
 * the confirmed name and path only once every check passes. RunAddGameDialog then hands those two
 * values to IGamesCore::AddLocalGame and turns the outcome into a game id or 0. The entries are
 * held by an extra reference, which is released on WM_DESTROY or in the destructor, whichever
 * comes first.
 */
#include "ui/games/AddGameForm.h"

#include "platform/FileUtil.h"
#include "platform/TextCodec.h"
#include "ui/skin/SkinMessageBox.h"

namespace ld {
namespace {

// The browse button is created on m_panel, so its position is in the panel's coordinates; OK and
// Cancel are created on the form itself, so their positions are the form's.
constexpr CPoint kBrowsePos{385, 104}; // in the panel
constexpr CPoint kOkPos{333, 246};
constexpr CPoint kCancelPos{426, 246};
// The label rows match the edit rows of kNameEditRect and kPathEditRect (y 60–80 and 108–128),
// with each label ending at x 150, where its edit begins.
constexpr CRect kIntroRect{80, 24, 450, 36};
constexpr CRect kNameLabelRect{80, 60, 150, 80};
constexpr CRect kPathLabelRect{80, 108, 150, 128};

// The edits look like the system's: white, a sunken frame, the dialog's 12-pixel font, and no
// more height than the rows the dialog gives them.
GtkCssProvider* EditStyle() {
    // Built once on first use and never released, so every edit of every dialog shares one
    // provider.
    static GtkCssProvider* provider = [] {
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css,
                                        "entry.ld-add-game-edit { background: #ffffff; color: #000000;"
                                        " border: 1px solid #7a7a7a; border-radius: 0; box-shadow: none;"
                                        " padding: 0 3px; min-height: 0; }"
                                        "entry.ld-add-game-edit:focus { border-color: #3c7fb1; }",
                                        -1, nullptr);
        return css;
    }();
    return provider;
}

// Connected after the entry's own handlers, so the entry still sees each event; returning TRUE
// stops it there.
gboolean StopPointerEvent(GtkWidget*, GdkEvent*, gpointer) {
    return TRUE;
}

std::string ChooseProgram(CWindow& owner) {
    // The chooser is parented to the form's GTK top-level when that is a GtkWindow, and has no
    // parent otherwise.
    GtkWidget* top = owner.TopLevel()->Widget() ? gtk_widget_get_toplevel(owner.TopLevel()->Widget()) : nullptr;
    GtkWidget* chooser = gtk_file_chooser_dialog_new("打开", GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr,
                                                     GTK_FILE_CHOOSER_ACTION_OPEN, "取消", GTK_RESPONSE_CANCEL, "打开",
                                                     GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
    // The patterns are case-insensitive: the programs come from Windows, where "SETUP.EXE" is
    // as common as "setup.exe".
    const std::pair<const char*, std::vector<const char*>> filters[] = {
        {"All (*.exe;*.bat)", {"*.[eE][xX][eE]", "*.[bB][aA][tT]"}},
        {"EXE (*.exe)", {"*.[eE][xX][eE]"}},
        {"BAT (*.bat)", {"*.[bB][aA][tT]"}},
    };
    for (const auto& [title, patterns] : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, title);
        for (const char* pattern : patterns)
            gtk_file_filter_add_pattern(filter, pattern);
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    }
    std::string chosen;
    // The result stays empty on cancel, and also when the chooser returns no local filename.
    if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
            // The filename belongs to the caller, so it is copied before g_free.
            chosen = file;
            g_free(file);
        }
    }
    gtk_widget_destroy(chooser);
    return chosen;
}

} // namespace

std::string AlreadyThereText(const std::string& name) {
    return "您添加的游戏 \"" + name + "\" 已经存在，请直接运行。\r\n";
}

CAddGameForm::CAddGameForm(CWindow* parent, CAddGameServices services)
    : CBaseForm(0, 0, kWidth, kHeight, parent), m_services(std::move(services)) {}

// DropEdits clears both pointers, so calling it here after WM_DESTROY has already run does
// nothing.
CAddGameForm::~CAddGameForm() {
    DropEdits();
}

bool CAddGameForm::IsPresetProgram(const std::string& path) {
    // The size check keeps the substr in range; for "/g/SETUP.EXE" the last four characters ".EXE"
    // match without regard to case.
    if (path.size() < 4 || !FileExists(path)) return false;
    return EqualsNoCase(std::string_view(path).substr(path.size() - 4), ".exe");
}

std::string CAddGameForm::FileNameOf(const std::string& path) {
    return BaseName(path);
}

void CAddGameForm::Preset(const std::string& name, const std::string& path) {
    m_name = name;
    // The name is stored even when the path is rejected, but OnInitDialog shows a preset name only
    // together with a preset path.
    if (IsPresetProgram(path)) m_path = path;
}

GtkWidget* CAddGameForm::CreateEdit(const CRect& rect) {
    GtkWidget* entry = gtk_entry_new();
    // Takes our own reference, so the entry outlives its removal from the panel until DropEdits
    // unrefs it.
    g_object_ref_sink(entry);
    GtkStyleContext* style = gtk_widget_get_style_context(entry);
    gtk_style_context_add_class(style, "ld-add-game-edit");
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(EditStyle()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_font_desc_new(DefaultUiFont().Description()));
    // The entry keeps its own reference to the list, so ours is released right after.
    gtk_entry_set_attributes(GTK_ENTRY(entry), attrs);
    pango_attr_list_unref(attrs);
    // The size comes from the rect: kNameEditRect gives 370−150 = 220 by 80−60 = 20 pixels.
    gtk_widget_set_size_request(entry, rect.Width(), rect.Height());
    gtk_fixed_put(GTK_FIXED(m_panel.Widget()), entry, rect.left, rect.top);
    g_signal_connect(entry, "activate", G_CALLBACK(&CAddGameForm::OnEditActivate), this);
    // Pointer events the edit leaves unhandled would reach the panel in the edit's coordinates.
    for (const char* signal : {"button-press-event", "button-release-event", "motion-notify-event", "scroll-event"})
        g_signal_connect_after(entry, signal, G_CALLBACK(&StopPointerEvent), nullptr);
    gtk_widget_show(entry);
    return entry;
}

void CAddGameForm::DropEdits() {
    for (GtkWidget** entry : {&m_nameEdit, &m_pathEdit}) {
        if (!*entry) continue;
        // Removes the activate handler bound to this, so a late Enter cannot call into a form
        // being destroyed.
        g_signal_handlers_disconnect_by_data(*entry, this);
        g_object_unref(*entry);
        *entry = nullptr;
    }
}

void CAddGameForm::OnEditActivate(GtkEntry*, gpointer self) {
    // Enter in an edit is the dialog's Enter: the OK checks.
    static_cast<CAddGameForm*>(self)->OnOK();
}

bool CAddGameForm::OnInitDialog() {
    CBaseForm::OnInitDialog();
    CaptionLabel().SetText(kCaption);
    SetTitle(kCaption);
    // The panel must exist before the labels and edits, which are put into its widget.
    m_panel.Create(*this, kPanelRect);
    m_panel.SetBorder(kPanelBorder);
    m_panel.SetInnerBorder();
    m_panel.SetBackground(kPanelBackground);
    // The labels are the panel's children, which it deletes with itself.
    for (const auto& [rect, text] : {std::pair{kIntroRect, kIntroText}, std::pair{kNameLabelRect, "游戏名称"},
                                     std::pair{kPathLabelRect, "游戏路径"}})
        (new CLabelControl())->Create(&m_panel, rect, text, CLabelControl::kAlignLeft);
    m_nameEdit = CreateEdit(kNameEditRect);
    m_pathEdit = CreateEdit(kPathEditRect);
    m_browse.CreateTextButton(m_panel, "浏览", kBrowsePos.x, kBrowsePos.y, kIdBrowse);
    m_ok.CreateTextButton(*this, "确定", kOkPos.x, kOkPos.y, IDOK);
    m_cancel.CreateTextButton(*this, "取消", kCancelPos.x, kCancelPos.y, IDCANCEL);
    if (!m_path.empty()) {
        SetPathText(m_path);
        // Without a preset name, the file name is used: "/games/a/setup.exe" gives "setup.exe".
        SetNameText(m_name.empty() ? FileNameOf(m_path) : m_name);
    }
    gtk_widget_grab_focus(m_nameEdit);
    return true;
}

std::string CAddGameForm::NameText() const {
    // Returns an empty string once DropEdits has cleared the edit.
    return m_nameEdit ? gtk_entry_get_text(GTK_ENTRY(m_nameEdit)) : "";
}

std::string CAddGameForm::PathText() const {
    return m_pathEdit ? gtk_entry_get_text(GTK_ENTRY(m_pathEdit)) : "";
}

void CAddGameForm::SetNameText(std::string_view text) {
    // The view is copied into a std::string because GTK needs a NUL-terminated string and a
    // string_view need not end in one.
    if (m_nameEdit) gtk_entry_set_text(GTK_ENTRY(m_nameEdit), std::string(text).c_str());
}

void CAddGameForm::SetPathText(std::string_view text) {
    if (m_pathEdit) gtk_entry_set_text(GTK_ENTRY(m_pathEdit), std::string(text).c_str());
}

bool CAddGameForm::NameHasFocus() const {
    return m_nameEdit && gtk_widget_is_focus(m_nameEdit);
}

bool CAddGameForm::PathHasFocus() const {
    return m_pathEdit && gtk_widget_is_focus(m_pathEdit);
}

void CAddGameForm::Browse() {
    // An empty result means the user cancelled, and leaves both edits as they were.
    const std::string chosen = m_services.browse ? m_services.browse(*this) : ChooseProgram(*this);
    if (chosen.empty()) return;
    SetPathText(chosen);
    // A name the user already typed is kept.
    if (NameText().empty()) SetNameText(FileNameOf(chosen));
}

bool CAddGameForm::OnCommand(int id, int code) {
    if (id == kIdBrowse) {
        Browse();
        return true;
    }
    return CBaseForm::OnCommand(id, code);
}

void CAddGameForm::ShowMessage(const char* text, GtkWidget* focus) {
    ShowSkinMsgBox(text, kMessageCaption, false, this);
    // Focus goes back to the edit to correct, but only while the dialog still exists.
    if (focus && IsCreated()) gtk_widget_grab_focus(focus);
}

void CAddGameForm::OnOK() {
    // Ignores an Enter that arrives before creation or after the dialog has ended.
    if (!IsCreated() || IsEnded()) return;
    const std::string name = NameText();
    if (name.empty()) {
        ShowMessage(kNameMissing, m_nameEdit);
        return;
    }
    const std::string path = PathText();
    if (path.empty()) {
        ShowMessage(kPathMissing, m_pathEdit);
        return;
    }
    // A folder passes as well as a file: the test is for a path that exists.
    if (!FileExists(path) && !IsDirectory(path)) {
        ShowMessage(kPathNotFound, m_pathEdit);
        return;
    }
    // The members change only after every check passes, so Name() and Path() after IDOK are the
    // confirmed values.
    m_name = name;
    m_path = path;
    EndDialog(IDOK);
}

LRESULT CAddGameForm::WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_KEYDOWN:
        // Tab moves between the two edits; GTK's own focus chain is not used by these windows.
        if (wParam == VK_TAB && m_nameEdit && m_pathEdit) {
            // With only two edits, Tab switches between them; when neither edit has focus, Tab
            // goes to the name edit.
            gtk_widget_grab_focus(NameHasFocus() ? m_pathEdit : m_nameEdit);
            return 0;
        }
        break;
    case WM_DESTROY:
        DropEdits();
        break;
    default:
        break;
    }
    return CBaseForm::WindowProc(message, wParam, lParam);
}

int RunAddGameDialog(CWindow* parent, IGamesCore& core, const std::string& name, const std::string& path,
                     const CAddGameServices& services) {
    CAddGameForm form(parent, services);
    form.Preset(name, path);
    // Cancel or any other close returns 0 without asking the core.
    if (form.DoModal() != IDOK) return 0;
    const CAddGameResult result = core.AddLocalGame(form.Name(), form.Path());
    switch (result.outcome) {
    case EAddGameOutcome::kAdded:
        return result.gid;
    case EAddGameOutcome::kAlreadyThere:
        ShowSkinMsgBox(AlreadyThereText(result.name), CAddGameForm::kMessageCaption, false, parent);
        return 0;
    // A failure shows no message; like an unknown outcome, it returns 0.
    case EAddGameOutcome::kFailed:
        break;
    }
    return 0;
}

} // namespace ld
