// The settings dialog CConfigForm: a skinned form with three sheets (download, interface, boss
// key) over the client configuration. It reads every value when it opens and writes them on
// "确定" in a fixed order (ConfigFormLogic.h), stopping with a notice at the first input it cannot
// take; "取消" discards the changes.
//
// The two edits and the hot-key control are GTK entries on the sheets' canvases; everything else
// is the skin toolkit's. The hot-key control takes no text: a key press is read as a combination
// and shown as its name ("Ctrl+Alt+Q").
//
// Thread: the UI thread only.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "ui/mainwindow/ConfigFormLogic.h"
#include "ui/skin/GraphicControl.h"
#include "ui/skin/PageControl.h"
#include "ui/skin/SkinButtons.h"
#include "ui/skin/SkinWnd.h"
#include "ui/skin/WinControl.h"

namespace ld {

class CConfig;

// Runs the settings dialog modally over `owner`; true when the settings were saved with "确定".
bool ShowConfigForm(CWindow* owner, CConfig& config, const ConfigFormHooks& hooks);

// `hooks` with every empty hook set to the system's way: the process-wide task manager's speed
// limit, the autostart entry, PrepareInstallFolder, no boss key to register (only the main window
// has one), the machine's volumes. The folder picker is the dialog's own and is set by it.
ConfigFormHooks CompleteConfigFormHooks(ConfigFormHooks hooks);

class CConfigForm : public CBaseForm {
public:
    static constexpr int kWidth = 523;
    static constexpr int kHeight = 353;

    // Command ids.
    static constexpr int kCmdTabDownload = 2002;
    static constexpr int kCmdTabInterface = 2003;
    static constexpr int kCmdTabBossKey = 2004;
    static constexpr int kCmdLimitSpeed = 2005;
    static constexpr int kCmdBrowse = 2007;
    static constexpr int kCmdFolderEdit = 2008;
    static constexpr int kCmdHotKey = 2009;
    static constexpr int kCmdUseBossKey = 2010;

    // The hooks are completed with CompleteConfigFormHooks; the folder picker defaults to a GTK
    // folder chooser owned by the dialog.
    CConfigForm(CWindow* parent, CConfig& config, ConfigFormHooks hooks);
    ~CConfigForm() override;

    // The controls as values (what "确定" saves), and loading values into them.
    CConfigFormValues Values() const;
    void LoadValues(const CConfigFormValues& values);

    // Selects a tab by its command (2002–2004): that tab shows its selected look and the page
    // control shows sheet command − 2001.
    void SelectTab(int command);
    int SelectedTab() const { return m_selectedTab; }
    CPageControl& Pages() { return m_pages; }

    // "确定": saves in order; a stop shows its notice, focuses its control and keeps the dialog
    // open. The last stop is kept for the caller (kNone after a save that closed the dialog).
    void Save();
    ESaveStop LastStop() const { return m_lastStop; }

    // Accessors for the owner and tests.
    std::string SpeedText() const;
    void SetSpeedText(const std::string& text);
    std::string FolderText() const;
    void SetFolderText(const std::string& text);
    const std::string& DriveLine() const { return m_driveLine->Text(); }
    std::string HotKeyText() const;
    void SetHotKey(int virtualKey, int flags);
    int HotKey() const { return m_hotKey; }
    int HotKeyFlags() const { return m_hotKeyFlags; }
    GtkWidget* SpeedEdit() const { return m_speedEdit; }
    GtkWidget* FolderEdit() const { return m_folderEdit; }
    GtkWidget* HotKeyEdit() const { return m_hotKeyEdit; }
    CCheckBox& LimitSpeedBox() { return m_limitSpeed; }
    CCheckBox& UseBossKeyBox() { return m_useBossKey; }
    CImgButton& TabButton(int command) { return m_tabs[command - kCmdTabDownload]; }

    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override;

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    void OnOK() override { Save(); }

private:
    void BuildFrame();
    void BuildDownloadSheet(CTabSheet& sheet);
    void BuildInterfaceSheet(CTabSheet& sheet);
    void BuildBossKeySheet(CTabSheet& sheet);
    GtkWidget* CreateEdit(CTabSheet& sheet, const CRect& rect);
    CLabelControl* AddLabel(CTabSheet& sheet, const CRect& rect, const char* text, bool bold = false);
    void EnableSpeedEdit(bool enable);
    void ToggleBossKey();
    void Browse();
    void UpdateDriveLine();
    void ShowStop(ESaveStop stop);
    void DropEdits();
    bool OnHotKeyPress(const GdkEventKey& event);
    static gboolean HotKeyPressThunk(GtkWidget* widget, GdkEventKey* event, gpointer self);
    static void FolderChangedThunk(GtkEditable* editable, gpointer self);
    static void DigitsOnlyThunk(GtkEditable* editable, gchar* text, gint length, gint* position, gpointer self);
    static void ActivateThunk(GtkEntry* entry, gpointer self);

    CConfig& m_config;
    ConfigFormHooks m_hooks;
    std::unique_ptr<IVolumeSource> m_systemVolumes; // when the hooks bring none

    // Containers first: members are destroyed in reverse order, so the controls go before the
    // windows they sit on.
    CWinControl m_panel;
    CPageControl m_pages;
    CImgButton m_tabs[3];
    CImgButton m_ok;
    CImgButton m_cancel;

    CCheckBox m_limitSpeed;
    CCheckBox m_autoSetup;
    CCheckBox m_autoDownload;
    CRadioButton m_keepAsk;
    CRadioButton m_keepSave;
    CRadioButton m_keepDelete;
    CImgButton m_browse;
    CLabelControl* m_driveLine = nullptr; // owned by its sheet

    CCheckBox m_autorun;
    CRadioButton m_minTaskbar;
    CRadioButton m_minTray;
    CRadioButton m_closeTray;
    CRadioButton m_closeExit;

    CCheckBox m_useBossKey;

    GtkWidget* m_speedEdit = nullptr;  // owned by its sheet's canvas; we keep a reference until WM_DESTROY
    GtkWidget* m_folderEdit = nullptr; // the same
    GtkWidget* m_hotKeyEdit = nullptr; // the same
    int m_hotKey = 0;                  // the hot-key control's virtual key and flags
    int m_hotKeyFlags = 0;
    int m_selectedTab = 0;
    ESaveStop m_lastStop = ESaveStop::kNone;
};

} // namespace ld
