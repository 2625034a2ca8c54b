// CAddGameForm: the "添加游戏" dialog that asks for the name and the program of a game the client
// did not install, and the add-local-game operation around it: the program is identified against
// the catalogue (same size and digest as a catalogue game's program) and recorded in the game
// library as a user-added game (type 1), unless the library already has it.
//
// The identification and the record are the games core's (IGamesCore::AddLocalGame); the dialog
// only asks. The main window runs the whole operation with RunAddGameDialog: from its add-game command with
// ("", ""), and for a file dropped on the game grid with ("", the file's path), which fills the
// dialog with the path and the file's name.
//
// Thread: the UI thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>

#include "session/GamesCore.h"
#include "ui/skin/GraphicControl.h"
#include "ui/skin/SkinButtons.h"
#include "ui/skin/SkinWnd.h"
#include "ui/skin/WinControl.h"

namespace ld {

// What the dialog asks of the desktop; tests hand in their own.
struct CAddGameServices {
    // The open-file dialog of "浏览": the chosen path, or empty text when the user cancelled.
    // Empty: the desktop's file chooser.
    std::function<std::string(CWindow& owner)> browse;
};

// The message for a game the library already has.
std::string AlreadyThereText(const std::string& name);

class CAddGameForm : public CBaseForm {
public:
    static constexpr int kWidth = 523;
    static constexpr int kHeight = 283;
    static constexpr int kIdBrowse = 2005;
    static constexpr CRect kPanelRect{12, 30, 511, 238};
    // In the panel.
    static constexpr CRect kNameEditRect{150, 60, 370, 80};
    static constexpr CRect kPathEditRect{150, 108, 370, 128};
    static constexpr COLORREF kPanelBorder = RGB(133, 133, 133);
    static constexpr COLORREF kPanelBackground = RGB(228, 228, 228);

    static constexpr const char* kCaption = "添加游戏";
    static constexpr const char* kIntroText = "您可以添加本地游戏进入乐途坊库，进行游戏的统一管理。";
    static constexpr const char* kNameMissing = "请输入游戏名称！";
    static constexpr const char* kPathMissing = "请输入游戏路径！";
    static constexpr const char* kPathNotFound = "输入的游戏路径文件不存在，请重新输入！";
    static constexpr const char* kMessageCaption = "乐途坊";

    explicit CAddGameForm(CWindow* parent = nullptr, CAddGameServices services = {});
    ~CAddGameForm() override;

    // Before the dialog runs: the name is kept as given; the path only when it names an existing
    // file ending in ".exe" (any case), so that anything else opens the dialog empty.
    void Preset(const std::string& name, const std::string& path);
    // After IDOK: what the user confirmed.
    const std::string& Name() const { return m_name; }
    const std::string& Path() const { return m_path; }

    // The edits while the dialog runs.
    std::string NameText() const;
    std::string PathText() const;
    void SetNameText(std::string_view text);
    void SetPathText(std::string_view text);
    GtkWidget* NameEdit() const { return m_nameEdit; }
    GtkWidget* PathEdit() const { return m_pathEdit; }
    bool NameHasFocus() const;
    bool PathHasFocus() const;
    CWinControl& Panel() { return m_panel; }

    // "浏览": the chosen program goes to the path edit, and its file name to an empty name edit.
    void Browse();

    // A preset path that the dialog takes.
    static bool IsPresetProgram(const std::string& path);
    // The part of a path after its last "/" (all of it when there is none).
    static std::string FileNameOf(const std::string& path);

    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override;

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    void OnOK() override;

private:
    GtkWidget* CreateEdit(const CRect& rect);
    void DropEdits();
    void ShowMessage(const char* text, GtkWidget* focus);
    static void OnEditActivate(GtkEntry* entry, gpointer self);

    CAddGameServices m_services;
    std::string m_name;
    std::string m_path;
    CWinControl m_panel;
    CImgButton m_browse;
    CImgButton m_ok;
    CImgButton m_cancel;
    GtkWidget* m_nameEdit = nullptr; // owned by the panel's canvas; we keep a reference until WM_DESTROY
    GtkWidget* m_pathEdit = nullptr; // the same
};

// The add-local-game operation: the dialog over `parent` preset with (name, path); on OK the
// program is identified and recorded, and a game the library already has is reported in a
// message box. Returns the id recorded, or 0 when nothing was added.
int RunAddGameDialog(CWindow* parent, IGamesCore& core, const std::string& name, const std::string& path,
                     const CAddGameServices& services = {});

} // namespace ld
