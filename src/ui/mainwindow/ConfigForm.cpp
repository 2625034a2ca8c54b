/*
 * Builds and runs the settings dialog: the constructor completes the hooks and supplies a folder
 * picker and volume source when none are given, OnInitDialog builds the panel, tabs and three
 * sheets, then loads the values read from the configuration. Controls turn back into a
 * CConfigFormValues through Values, and Save hands that to SaveConfigForm, which either ends the
 * dialog with IDOK or names a stop that ShowStop reports and focuses. The three GTK entries are
 * held with an extra reference from CreateEdit until WM_DESTROY calls DropEdits. After that their
 * getters return empty text and their setters do nothing.
 */
#include "ui/mainwindow/ConfigForm.h"

#include "app/Config.h"
#include "download/DiskCheck.h"
#include "platform/Autorun.h"
#include "ui/mainwindow/BossKey.h"
#include "ui/skin/SkinMessageBox.h"

namespace ld {

namespace {

constexpr const char* kCaption = "设置";
constexpr const char* kNoticeCaption = "乐途坊";
constexpr COLORREF kPanelBorder = RGB(133, 133, 133);
constexpr COLORREF kSheetColour = RGB(228, 228, 228);
constexpr int kButtonTop = 316; // the text buttons sit between the panel (bottom 308) and the form's edge

// Group numbers of the three radio groups.
constexpr int kGroupKeepArchive = 1;
constexpr int kGroupMinimise = 2;
constexpr int kGroupClose = 3;

// Ids of the controls that carry no command of their own.
constexpr int kIdAutoSetup = 3001;
constexpr int kIdAutoDownload = 3002;
constexpr int kIdKeepAsk = 3003;
constexpr int kIdKeepSave = 3004;
constexpr int kIdKeepDelete = 3005;
constexpr int kIdAutorun = 3006;
constexpr int kIdMinTaskbar = 3007;
constexpr int kIdMinTray = 3008;
constexpr int kIdCloseTray = 3009;
constexpr int kIdCloseExit = 3010;

// The edits are sunken white boxes in the dialog font, small enough for the 20-pixel rows.
GtkCssProvider* EditStyle() {
    // Built once on the first call and shared by every edit of every dialog; it is never freed, so
    // it lives for the rest of the process.
    static GtkCssProvider* provider = [] {
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css,
                                        "entry.ld-config-edit { background: #ffffff; color: #000000;"
                                        " border-style: solid; border-width: 1px; border-radius: 0;"
                                        " border-color: #808080 #ffffff #ffffff #808080; box-shadow: none;"
                                        " padding: 0 3px; min-height: 0; }"
                                        "entry.ld-config-edit:disabled { background: #f0f0f0; color: #808080; }",
                                        -1, nullptr);
        return css;
    }();
    return provider;
}

// Runs a modal GTK folder chooser and blocks in gtk_dialog_run's nested loop until the user
// answers; returns an empty string on cancel or when no local filename comes back, which Browse
// takes as no choice.
std::string PickFolderWithChooser(CWindow& owner, const std::string& title) {
    GtkWidget* top = owner.Widget() ? gtk_widget_get_toplevel(owner.Widget()) : nullptr;
    // The owner's toplevel becomes the transient parent only when it really is a GtkWindow;
    // otherwise the chooser opens without a parent.
    GtkWidget* chooser = gtk_file_chooser_dialog_new(title.c_str(), GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr,
                                                     GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "取消", GTK_RESPONSE_CANCEL,
                                                     "确定", GTK_RESPONSE_ACCEPT, nullptr);
    // Folders of the file system only: no network locations or virtual places.
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
    std::string chosen;
    if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
            chosen = name;
            g_free(name);
        }
    }
    gtk_widget_destroy(chooser);
    return chosen;
}

// Turns GDK's modifier mask into the boss-key flag bits; for example a state with Shift and
// Control gives kBossShift | kBossCtrl. Super and Mod4 both count as kBossSuper.
int HeldFlags(guint state) {
    int flags = 0;
    if (state & GDK_SHIFT_MASK) flags |= kBossShift;
    if (state & GDK_CONTROL_MASK) flags |= kBossCtrl;
    if (state & GDK_MOD1_MASK) flags |= kBossAlt;
    if (state & (GDK_SUPER_MASK | GDK_MOD4_MASK)) flags |= kBossSuper;
    return flags;
}

} // namespace

// Takes the hooks by value and returns the completed copy; hooks the caller already set are kept
// unchanged.
ConfigFormHooks CompleteConfigFormHooks(ConfigFormHooks hooks) {
    // The main window passes the client core's; without one no downloads run to be limited.
    if (!hooks.applySpeedLimit) hooks.applySpeedLimit = [] {};
    // Without a main window there is no hot key to hold; the setting is still saved.
    if (!hooks.registerBossKey) hooks.registerBossKey = [](int, int) { return true; };
    if (!hooks.clearBossKey) hooks.clearBossKey = [] {};
    if (!hooks.autorunQuery) hooks.autorunQuery = [] { return IsAutorunOn(); };
    if (!hooks.setAutorun) hooks.setAutorun = [](bool on) { return SetAutorun(on); };
    if (!hooks.prepareFolder) hooks.prepareFolder = PrepareInstallFolder;
    return hooks;
}

// The form lives on the stack for the modal run; only an IDOK result, which Save gives only when
// SaveConfigForm reports no stop, counts as saved.
bool ShowConfigForm(CWindow* owner, CConfig& config, const ConfigFormHooks& hooks) {
    CConfigForm form(owner, config, hooks);
    return form.DoModal() == IDOK;
}

// The default folder picker captures this, so it is valid only while the form lives. When no
// volume source is given the form owns one in m_systemVolumes, keeping m_hooks.volumes non-null,
// which UpdateDriveLine dereferences without checking.
CConfigForm::CConfigForm(CWindow* parent, CConfig& config, ConfigFormHooks hooks)
    : CBaseForm(0, 0, kWidth, kHeight, parent), m_config(config), m_hooks(CompleteConfigFormHooks(std::move(hooks))) {
    if (!m_hooks.pickFolder)
        m_hooks.pickFolder = [this](const std::string& title) { return PickFolderWithChooser(*this, title); };
    if (!m_hooks.volumes) {
        m_systemVolumes = MakeSystemVolumeSource();
        m_hooks.volumes = m_systemVolumes.get();
    }
    SetTitle(kCaption);
}

CConfigForm::~CConfigForm() {
    // WM_DESTROY reaches only the base class from its destructor, and the edits must be let go here.
    Destroy();
}

// BuildFrame must come before LoadValues: the text setters skip null edits, so loading first would
// silently drop the speed, folder and hot-key values.
bool CConfigForm::OnInitDialog() {
    CBaseForm::OnInitDialog();
    CaptionLabel().SetText(kCaption);
    BuildFrame();
    LoadValues(ReadConfigFormValues(m_config, m_hooks.autorunQuery()));
    SelectTab(kCmdTabDownload);
    m_ok.SetFocus();
    return true;
}

// Sheet 0 is added but never shown; SelectTab maps tab command 2002 to sheet 1, 2003 to 2 and 2004
// to 3. The tab buttons sit 76 pixels apart, at x 10, 86 and 162 on the panel.
void CConfigForm::BuildFrame() {
    m_panel.Create(*this, CRect{12, 28, 511, 308});
    m_panel.SetBorder(kPanelBorder);
    m_panel.SetBackground(kSheetColour);
    (new CLineControl)->Create(&m_panel, CRect{2, 32, 497, 34});
    const int tabImages[] = {159, 153, 326};
    for (int i = 0; i < 3; ++i)
        m_tabs[i].CreateImageButton(tabImages[i], m_panel, 10 + 76 * i, 10, 2, kCmdTabDownload + i);
    // The page area starts at y 34, just under the two-pixel line at 32–34, and ends 30 pixels
    // above the panel's bottom.
    m_pages.Create(m_panel, CRect{2, 34, 497, 278});
    // Sheet 0 stays empty: the tabs show sheets 1 to 3.
    for (int i = 0; i < 4; ++i)
        if (CTabSheet* sheet = m_pages.AddSheet()) sheet->SetBackground(kSheetColour);
    if (CTabSheet* sheet = m_pages.Sheet(1)) BuildDownloadSheet(*sheet);
    if (CTabSheet* sheet = m_pages.Sheet(2)) BuildInterfaceSheet(*sheet);
    if (CTabSheet* sheet = m_pages.Sheet(3)) BuildBossKeySheet(*sheet);
    m_ok.CreateTextButton(*this, "确定", 333, kButtonTop, IDOK);
    m_cancel.CreateTextButton(*this, "取消", 426, kButtonTop, IDCANCEL);
}

// The default speed text set here is only a placeholder until OnInitDialog's LoadValues replaces
// it with the stored value.
void CConfigForm::BuildDownloadSheet(CTabSheet& sheet) {
    m_limitSpeed.Create(sheet, "限制下载速度", CRect{30, 18, 125, 38}, kCmdLimitSpeed);
    m_speedEdit = CreateEdit(sheet, CRect{130, 18, 200, 38});
    gtk_entry_set_alignment(GTK_ENTRY(m_speedEdit), 1.0F);
    // The filter runs before the entry's own insertion, so rejected text never reaches the edit.
    g_signal_connect(m_speedEdit, "insert-text", G_CALLBACK(&CConfigForm::DigitsOnlyThunk), this);
    SetSpeedText(kDefaultSpeedText);
    AddLabel(sheet, CRect{204, 18, 450, 38}, kSpeedRangeText);
    m_autoSetup.Create(sheet, "下载完成后自动安装", CRect{30, 42, 160, 60}, kIdAutoSetup);
    m_autoDownload.Create(sheet, "软件开启自动执行下载", CRect{250, 42, 400, 60}, kIdAutoDownload);
    AddLabel(sheet, CRect{30, 66, 160, 80}, "保留游戏安装包");
    m_keepAsk.Create(sheet, "每次询问", CRect{46, 90, 120, 110}, kIdKeepAsk);
    m_keepSave.Create(sheet, "保存", CRect{120, 90, 180, 110}, kIdKeepSave);
    m_keepDelete.Create(sheet, "删除", CRect{180, 90, 240, 110}, kIdKeepDelete);
    // Sharing one group number keeps the three choices mutually exclusive.
    for (CRadioButton* radio : {&m_keepAsk, &m_keepSave, &m_keepDelete})
        radio->SetGroup(kGroupKeepArchive);
    AddLabel(sheet, CRect{30, 160, 390, 180}, "更改游戏下载安装目录，建议选择NTFS格式分区以支持4G以上游戏");
    m_folderEdit = CreateEdit(sheet, CRect{30, 180, 390, 200});
    // "changed" fires on every edit of the text, so the drive line follows each keystroke and each
    // SetFolderText that changes the text.
    g_signal_connect(m_folderEdit, "changed", G_CALLBACK(&CConfigForm::FolderChangedThunk), this);
    // The "浏览" image is 22 rows high, as the edit's line is 20: centred on it.
    m_browse.CreateImageButton(177, sheet, 400, 179, 4, kCmdBrowse);
    // Starts empty; the first SetFolderText from LoadValues fills it through UpdateDriveLine.
    m_driveLine = AddLabel(sheet, CRect{30, 200, 390, 220}, "");
}

void CConfigForm::BuildInterfaceSheet(CTabSheet& sheet) {
    AddLabel(sheet, CRect{30, 18, 200, 30}, "启动设置：", true);
    m_autorun.Create(sheet, "开机时自动启动", CRect{42, 42, 242, 62}, kIdAutorun);
    AddLabel(sheet, CRect{30, 80, 200, 98}, "当程序最小化后显示在：", true);
    m_minTaskbar.Create(sheet, "任务栏", CRect{42, 100, 122, 120}, kIdMinTaskbar);
    m_minTray.Create(sheet, "托盘", CRect{122, 100, 202, 120}, kIdMinTray);
    AddLabel(sheet, CRect{30, 150, 200, 168}, "当点击关闭按钮后：", true);
    m_closeTray.Create(sheet, "托盘", CRect{42, 170, 122, 190}, kIdCloseTray);
    m_closeExit.Create(sheet, "退出", CRect{122, 170, 202, 190}, kIdCloseExit);
    m_minTaskbar.SetGroup(kGroupMinimise);
    m_minTray.SetGroup(kGroupMinimise);
    m_closeTray.SetGroup(kGroupClose);
    m_closeExit.SetGroup(kGroupClose);
}

// Starts with the empty combination (0, 0); LoadValues then shows the stored key only if the boss
// key is in use.
void CConfigForm::BuildBossKeySheet(CTabSheet& sheet) {
    AddLabel(sheet, CRect{30, 18, 200, 30}, "老板键按钮设置：");
    m_hotKeyEdit = CreateEdit(sheet, CRect{30, 42, 230, 65});
    // The control shows a combination, never typed text: every key press is read in
    // OnHotKeyPress before the entry would see it.
    gtk_editable_set_editable(GTK_EDITABLE(m_hotKeyEdit), FALSE);
    g_signal_connect(m_hotKeyEdit, "key-press-event", G_CALLBACK(&CConfigForm::HotKeyPressThunk), this);
    AddLabel(sheet, CRect{250, 42, 420, 62}, "直接按键盘设置");
    m_useBossKey.Create(sheet, "启用老板键", CRect{30, 70, 125, 90}, kCmdUseBossKey);
    SetHotKey(0, 0);
}

// g_object_ref_sink gives the form its own strong reference besides the canvas's, so the pointer
// stays valid until DropEdits releases it. A width of one character keeps the natural size small,
// letting the size request set the box exactly to the rectangle.
GtkWidget* CConfigForm::CreateEdit(CTabSheet& sheet, const CRect& rect) {
    GtkWidget* entry = gtk_entry_new();
    g_object_ref_sink(entry);
    GtkStyleContext* style = gtk_widget_get_style_context(entry);
    gtk_style_context_add_class(style, "ld-config-edit");
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(EditStyle()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The client's shared UI font.
    PangoFontDescription* font = pango_font_description_from_string("宋体");
    pango_font_description_set_absolute_size(font, 12 * PANGO_SCALE);
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_font_desc_new(font));
    gtk_entry_set_attributes(GTK_ENTRY(entry), attrs);
    pango_attr_list_unref(attrs);
    pango_font_description_free(font);
    gtk_entry_set_width_chars(GTK_ENTRY(entry), 1);
    gtk_widget_set_size_request(entry, rect.Width(), rect.Height());
    gtk_fixed_put(GTK_FIXED(sheet.Widget()), entry, rect.left, rect.top);
    g_signal_connect(entry, "activate", G_CALLBACK(&CConfigForm::ActivateThunk), this);
    gtk_widget_show(entry);
    return entry;
}

// The label is created on the sheet and not freed here; the returned pointer is borrowed, as
// m_driveLine keeps it.
CLabelControl* CConfigForm::AddLabel(CTabSheet& sheet, const CRect& rect, const char* text, bool bold) {
    auto* label = new CLabelControl; // owned by the sheet from Create on
    label->Create(&sheet, rect, text);
    if (bold) label->SetFont(std::make_unique<CFont>("宋体", 12, 700));
    return label;
}

// Handlers carrying this as their data are disconnected before the reference is dropped, so no
// thunk can reach a form being destroyed. Nulling each pointer makes a second call do nothing and
// turns the accessors into no-ops.
void CConfigForm::DropEdits() {
    for (GtkWidget** edit : {&m_speedEdit, &m_folderEdit, &m_hotKeyEdit}) {
        if (!*edit) continue;
        g_signal_handlers_disconnect_by_data(*edit, this);
        g_object_unref(*edit);
        *edit = nullptr;
    }
}

// keepArchive is 0 for ask, 1 for save and 2 for delete; if both save and delete were checked,
// save would win.
CConfigFormValues CConfigForm::Values() const {
    CConfigFormValues values;
    values.limitSpeed = m_limitSpeed.IsChecked();
    values.speedText = SpeedText();
    values.autoSetup = m_autoSetup.IsChecked();
    values.autoDownload = m_autoDownload.IsChecked();
    values.keepArchive = m_keepSave.IsChecked() ? 1 : m_keepDelete.IsChecked() ? 2 : 0;
    values.setupDir = FolderText();
    values.autorun = m_autorun.IsChecked();
    values.minimiseToTray = m_minTray.IsChecked();
    values.closeEnds = m_closeExit.IsChecked();
    values.usingBossKey = m_useBossKey.IsChecked();
    values.bossKey = m_hotKey;
    values.bossFlags = m_hotKeyFlags;
    return values;
}

// Any keepArchive other than 1 or 2 selects "ask". With the boss key off the control shows the
// empty combination, whatever key is stored, and stays insensitive.
void CConfigForm::LoadValues(const CConfigFormValues& values) {
    m_limitSpeed.SetCheck(values.limitSpeed);
    SetSpeedText(values.speedText);
    EnableSpeedEdit(values.limitSpeed);
    m_autoSetup.SetCheck(values.autoSetup);
    m_autoDownload.SetCheck(values.autoDownload);
    m_keepAsk.SetCheck(values.keepArchive != 1 && values.keepArchive != 2);
    m_keepSave.SetCheck(values.keepArchive == 1);
    m_keepDelete.SetCheck(values.keepArchive == 2);
    SetFolderText(values.setupDir);
    m_autorun.SetCheck(values.autorun);
    m_minTaskbar.SetCheck(!values.minimiseToTray);
    m_minTray.SetCheck(values.minimiseToTray);
    m_closeTray.SetCheck(!values.closeEnds);
    m_closeExit.SetCheck(values.closeEnds);
    m_useBossKey.SetCheck(values.usingBossKey);
    SetHotKey(values.usingBossKey ? values.bossKey : 0, values.usingBossKey ? values.bossFlags : 0);
    if (m_hotKeyEdit) gtk_widget_set_sensitive(m_hotKeyEdit, values.usingBossKey);
}

// Commands outside 2002–2004 are ignored and leave the current tab. For example kCmdTabBossKey
// (2004) selects its button and shows sheet 3.
void CConfigForm::SelectTab(int command) {
    if (command < kCmdTabDownload || command > kCmdTabBossKey) return;
    for (int i = 0; i < 3; ++i)
        m_tabs[i].SetSelected(kCmdTabDownload + i == command);
    m_pages.SetActivePage(command - 2001);
    m_selectedTab = command;
}

std::string CConfigForm::SpeedText() const {
    return m_speedEdit ? gtk_entry_get_text(GTK_ENTRY(m_speedEdit)) : "";
}

void CConfigForm::SetSpeedText(const std::string& text) {
    if (m_speedEdit) gtk_entry_set_text(GTK_ENTRY(m_speedEdit), text.c_str());
}

std::string CConfigForm::FolderText() const {
    return m_folderEdit ? gtk_entry_get_text(GTK_ENTRY(m_folderEdit)) : "";
}

void CConfigForm::SetFolderText(const std::string& text) {
    if (!m_folderEdit) return;
    gtk_entry_set_text(GTK_ENTRY(m_folderEdit), text.c_str());
    // Setting the same text again raises no change, yet the drive may have filled meanwhile.
    UpdateDriveLine();
}

std::string CConfigForm::HotKeyText() const {
    return m_hotKeyEdit ? gtk_entry_get_text(GTK_ENTRY(m_hotKeyEdit)) : "";
}

// The key and flags are stored even when the edit does not exist yet, so Values still reports
// them.
void CConfigForm::SetHotKey(int virtualKey, int flags) {
    m_hotKey = virtualKey;
    m_hotKeyFlags = flags;
    if (m_hotKeyEdit) gtk_entry_set_text(GTK_ENTRY(m_hotKeyEdit), BossKeyText(virtualKey, flags).c_str());
}

void CConfigForm::EnableSpeedEdit(bool enable) {
    if (m_speedEdit) gtk_widget_set_sensitive(m_speedEdit, enable);
}

// Runs after the check box has toggled. Turning it off clears the combination and disables the
// edit; turning it on restores the key saved in the configuration, not one picked earlier in this
// dialog.
void CConfigForm::ToggleBossKey() {
    if (!m_useBossKey.IsChecked()) {
        SetHotKey(0, 0);
        if (m_hotKeyEdit) gtk_widget_set_sensitive(m_hotKeyEdit, FALSE);
        m_useBossKey.SetCheck(false);
        return;
    }
    int key = 0;
    int flags = 0;
    ParseBossKey(m_config.Get("BossKey"), &key, &flags);
    SetHotKey(key, flags);
    if (m_hotKeyEdit) gtk_widget_set_sensitive(m_hotKeyEdit, TRUE);
    m_useBossKey.SetCheck(true);
}

// The chosen folder is normalised before it is shown; through SetFolderText the drive line is
// refreshed as well.
void CConfigForm::Browse() {
    const std::string chosen = m_hooks.pickFolder("请选择路径");
    if (!chosen.empty()) SetFolderText(NormaliseSetupDir(chosen));
}

void CConfigForm::UpdateDriveLine() {
    if (m_driveLine) m_driveLine->SetText(DriveLineText(FolderText(), *m_hooks.volumes));
}

// Guarded because Enter in an edit can arrive before the form is created or after EndDialog; the
// stop is recorded before any notice so LastStop reflects this attempt.
void CConfigForm::Save() {
    if (!IsCreated() || IsEnded()) return;
    m_lastStop = SaveConfigForm(Values(), m_config, m_hooks);
    if (m_lastStop == ESaveStop::kNone) {
        EndDialog(IDOK);
        return;
    }
    ShowStop(m_lastStop);
}

// The notice is modal, so the dialog may have ended by the time it returns; focus is set only if
// it is still open. A taken boss key is cleared so the user must press a new one, and every stop
// other than an empty speed or a taken boss key is sent to the folder edit on the download sheet.
void CConfigForm::ShowStop(ESaveStop stop) {
    ShowSkinMsgBox(SaveStopText(stop), kNoticeCaption, false, this);
    // The control at fault gets the focus, on its own sheet, so the user sees what to correct.
    GtkWidget* focus = nullptr;
    switch (stop) {
    case ESaveStop::kSpeedEmpty:
        SelectTab(kCmdTabDownload);
        focus = m_speedEdit;
        break;
    case ESaveStop::kBossKeyTaken:
        SetHotKey(0, 0);
        SelectTab(kCmdTabBossKey);
        focus = m_hotKeyEdit;
        break;
    case ESaveStop::kNone:
        return;
    default:
        SelectTab(kCmdTabDownload);
        focus = m_folderEdit;
        break;
    }
    if (focus && IsCreated() && !IsEnded()) gtk_widget_grab_focus(focus);
}

// Returning true swallows the key so the non-editable entry never handles it, even when
// BossKeyFromKeyPress rejects it and the shown combination stays as it was. Translating the
// hardware keycode with no modifiers makes Shift+1 read as "1" rather than "exclam".
bool CConfigForm::OnHotKeyPress(const GdkEventKey& event) {
    const int held = HeldFlags(event.state);
    // The key as it is without Shift ("1" rather than "!"), so the name matches the grab.
    guint keyval = event.keyval;
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
    guint plain = 0;
    if (gdk_keymap_translate_keyboard_state(keymap, event.hardware_keycode, static_cast<GdkModifierType>(0),
                                            event.group, &plain, nullptr, nullptr, nullptr))
        keyval = plain;
    const char* name = gdk_keyval_name(keyval);
    const std::string keyName = name ? name : "";
    // Tab, Enter and Escape alone keep their dialog meaning.
    if (held == 0 && (keyName == "Tab" || keyName == "Return" || keyName == "Escape")) return false;
    int key = 0;
    int flags = 0;
    if (BossKeyFromKeyPress(keyName, held, &key, &flags)) SetHotKey(key, flags);
    return true;
}

gboolean CConfigForm::HotKeyPressThunk(GtkWidget*, GdkEventKey* event, gpointer self) {
    return static_cast<CConfigForm*>(self)->OnHotKeyPress(*event) ? TRUE : FALSE;
}

void CConfigForm::FolderChangedThunk(GtkEditable*, gpointer self) {
    static_cast<CConfigForm*>(self)->UpdateDriveLine();
}

// A length of -1 means the text is NUL-terminated. One non-digit rejects the whole insertion, so
// pasting "12a" inserts nothing and rings the bell.
void CConfigForm::DigitsOnlyThunk(GtkEditable* editable, gchar* text, gint length, gint*, gpointer) {
    const size_t size = length < 0 ? std::char_traits<char>::length(text) : static_cast<size_t>(length);
    for (size_t i = 0; i < size; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            g_signal_stop_emission_by_name(editable, "insert-text");
            gtk_widget_error_bell(GTK_WIDGET(editable));
            return;
        }
    }
}

void CConfigForm::ActivateThunk(GtkEntry*, gpointer self) {
    // Enter in an edit confirms the dialog, as it does anywhere else in it.
    static_cast<CConfigForm*>(self)->Save();
}

// Tabs, the speed box, Browse and the boss-key box are handled here; every other id, including the
// buttons' IDOK and IDCANCEL, is passed to CBaseForm.
bool CConfigForm::OnCommand(int id, int code) {
    switch (id) {
    case kCmdTabDownload:
    case kCmdTabInterface:
    case kCmdTabBossKey:
        SelectTab(id);
        return true;
    case kCmdLimitSpeed:
        EnableSpeedEdit(m_limitSpeed.IsChecked());
        return true;
    case kCmdBrowse:
        Browse();
        return true;
    case kCmdUseBossKey:
        ToggleBossKey();
        return true;
    default:
        return CBaseForm::OnCommand(id, code);
    }
}

// On WM_DESTROY the edits are dropped before the base class handles the message. On WM_ENABLE each
// edit's re-enabled state still depends on its own check box.
LRESULT CConfigForm::WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) DropEdits();
    if (message == WM_ENABLE) {
        // A notice over the dialog disables it; the GTK edits know nothing of that and would
        // still take keys, so they follow the dialog, each back to its own state afterwards.
        const bool enable = wParam != 0;
        if (m_folderEdit) gtk_widget_set_sensitive(m_folderEdit, enable);
        EnableSpeedEdit(enable && m_limitSpeed.IsChecked());
        if (m_hotKeyEdit) gtk_widget_set_sensitive(m_hotKeyEdit, enable && m_useBossKey.IsChecked());
    }
    return CBaseForm::WindowProc(message, wParam, lParam);
}

} // namespace ld
