// What the settings dialog does without its windows: the values its controls start with, the
// texts it derives (speed, install folder, drive line, boss key), and the save that writes the
// controls back into the client configuration step by step, stopping at the first input that
// cannot be taken. The dialog reads its controls into CConfigFormValues, calls SaveConfigForm
// and shows the notice for the step that stopped; tests call the same functions directly.
//
// Thread: the UI thread only (the hooks touch the main window and the task manager).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/ConfigKeys.h"

namespace ld {

class CConfig;
class IVolumeSource;

enum class EFolderCheck {
    kOk,
    kCannotCreate, // not an absolute path, or the folder could not be made
    kNotWritable,  // it exists but no file can be created in it (read-only file system, rights)
};

// Everything the dialog changes outside the configuration. An empty hook takes the system's way
// (see ShowConfigForm), so tests replace exactly what they watch.
struct ConfigFormHooks {
    // Recomputes the download speed limit from the saved settings; the running downloads follow
    // from their next piece.
    std::function<void()> applySpeedLimit;
    // Registers the boss key on the main window; false when the combination is taken.
    std::function<bool(int flags, int virtualKey)> registerBossKey;
    // Drops the main window's boss key (name and grab).
    std::function<void()> clearBossKey;
    // The autorun entry: whether it is on, and turning it on or off.
    std::function<bool()> autorunQuery;
    std::function<bool(bool on)> setAutorun;
    // Makes sure the typed install folder exists and takes files (see PrepareInstallFolder).
    std::function<EFolderCheck(const std::string& folder)> prepareFolder;
    // The folder picker owned by the dialog: the chosen folder, empty when cancelled.
    std::function<std::string(const std::string& title)> pickFolder;
    // The volumes the drive line is read from; null: the machine's.
    IVolumeSource* volumes = nullptr;
};

// The speed the edit offers when MaxDownSpeed is empty, and the range a saved speed is held to.
inline constexpr const char* kDefaultSpeedText = "150";
inline constexpr int kMinSpeedKbps = 10;
inline constexpr int kMaxSpeedKbps = 1000;
inline constexpr const char* kSpeedRangeText = "KB/S (有效范围为：10-1000KB/S)";

// The notices of the save, shown with one button.
inline constexpr const char* kSpeedEmptyText = "请输入限制速度";
inline constexpr const char* kFolderEmptyText = "请输入下载安装目录";
inline constexpr const char* kFolderNotAsciiText = "输入下载安装目录包含中文字符,部分游戏将无法正常运行，请重新输入";
inline constexpr const char* kFolderCannotCreateText = "输入下载安装目录无法创建，请重新输入";
inline constexpr const char* kFolderNotWritableText = "输入下载安装目录无法写入文件，请重新输入";
inline constexpr const char* kBossKeyTakenText = "老板键与其它程序冲突，请重新设置！";
inline constexpr const char* kDriveErrorText = "分区错误";
// Added to the drive line for a file system that cannot hold a package of 4 GiB.
inline constexpr const char* kNoLargeFilesNote = "（不支持4G以上的文件）";

// The controls of the three sheets as values.
struct CConfigFormValues {
    bool limitSpeed = false;                   // "限制下载速度"; the speed edit is enabled with it
    std::string speedText = kDefaultSpeedText; // the speed edit
    bool autoSetup = true;                     // "下载完成后自动安装"
    bool autoDownload = false;                 // "软件开启自动执行下载"
    int keepArchive = 0;                       // 0 "每次询问", 1 "保存", 2 "删除"
    std::string setupDir;                      // the install folder edit
    bool autorun = false;                      // "开机时自动启动"
    bool minimiseToTray = false;               // "托盘" under "当程序最小化后显示在："
    bool closeEnds = false;                    // "退出" under "当点击关闭按钮后："
    bool usingBossKey = false;                 // "启用老板键"
    int bossKey = 0;                           // the hot-key control: virtual key, 0 for none
    int bossFlags = 0;                         // and its modifier flags (Shift 1, Ctrl 2, Alt 4, Super 8)
};

// The values the dialog opens with.
CConfigFormValues ReadConfigFormValues(const CConfig& config, bool autorunOn);

// BossKey ("key+flags", both decimal) as key and flags; false (both 0) when it does not parse.
bool ParseBossKey(const std::string& text, int* virtualKey, int* flags);
// The stored form of a boss key: "%hd+%hd".
std::string FormatBossKey(int virtualKey, int flags);

// The speed edit's text as the saved speed: a leading number (none gives 0), held to 10…1000.
int SpeedFromText(const std::string& text);

// Makes the folder (and its parents) when it is missing, then proves that it takes files by
// creating and removing a probe file: permission bits say nothing to root, and a read-only mount
// refuses writes whatever they say.
EFolderCheck PrepareInstallFolder(const std::string& folder);

// The line under the folder edit: "选中分区格式：<fs> 总大小：<total> 剩余空间：<free>", with the
// 4 GiB note on a file system that cannot hold large files; "分区错误" when the folder is not an
// absolute path or its volume cannot be read.
std::string DriveLineText(const std::string& folder, IVolumeSource& volumes);

// A key press in the hot-key control. `keyName` is the X11 name of the key without Shift applied
// ("q", "F5", "Home", "Control_L"); the modifier flags are those held. Returns false for a lone
// modifier (the control keeps its combination); otherwise sets the virtual key and flags, a key
// that cannot be grabbed giving false as well.
bool BossKeyFromKeyPress(const std::string& keyName, int heldFlags, int* virtualKey, int* flags);
// The text the hot-key control shows: "Ctrl+Alt+Q", or "无" when there is no key.
std::string BossKeyText(int virtualKey, int flags);

// Where a save stopped; the dialog shows the matching notice, focuses the control and stays open.
enum class ESaveStop {
    kNone,
    kSpeedEmpty,
    kFolderEmpty,
    kFolderNotAscii,
    kFolderCannotCreate,
    kFolderNotWritable,
    kBossKeyTaken,
};

// The notice of a stop; empty for kNone.
const char* SaveStopText(ESaveStop stop);

// Writes the values in the dialog's order: autorun, the window and download settings, the speed
// (applied at once), AutoSetup/AutoDownload, the install folder, the boss key. The install folder
// follows the configuration's own rule for SetupDir (CheckConfigValue): a window has no current
// directory the user knows of, so a relative folder is refused, and the folder is stored
// normalised. A step that cannot
// take its input returns its stop, the earlier steps staying saved. Every hook must be set.
ESaveStop SaveConfigForm(const CConfigFormValues& values, CConfig& config, const ConfigFormHooks& hooks);

} // namespace ld
