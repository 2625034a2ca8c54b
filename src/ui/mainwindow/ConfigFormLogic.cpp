#include "ui/mainwindow/ConfigFormLogic.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/Config.h"
#include "download/DiskCheck.h"
#include "platform/Paths.h"
#include "ui/mainwindow/BossKey.h"

namespace ld {

namespace {

const char* TrueFalse(bool on) {
    return on ? "True" : "False";
}

// The X11 names of keys that only modify another key: pressed alone they make no combination.
bool IsModifierKey(std::string_view name) {
    static constexpr std::string_view kModifiers[] = {
        "Shift_L",    "Shift_R",          "Control_L",        "Control_R",   "Alt_L",   "Alt_R",     "Meta_L",
        "Meta_R",     "Super_L",          "Super_R",          "Hyper_L",     "Hyper_R", "Caps_Lock", "Num_Lock",
        "Shift_Lock", "ISO_Level3_Shift", "ISO_Level5_Shift", "Mode_switch",
    };
    for (std::string_view modifier : kModifiers)
        if (name == modifier) return true;
    return false;
}

} // namespace

CConfigFormValues ReadConfigFormValues(const CConfig& config, bool autorunOn) {
    CConfigFormValues values;
    values.limitSpeed = config.DownSpeedOn();
    const std::string speed = config.Get("MaxDownSpeed");
    if (!speed.empty()) values.speedText = speed;
    const std::string autoSetup = config.Get("AutoSetup");
    values.autoSetup = autoSetup.empty() || strcasecmp(autoSetup.c_str(), "True") == 0;
    values.autoDownload = strcasecmp(config.Get("AutoDownload").c_str(), "True") == 0;
    values.keepArchive = config.KeepGameArchive();
    values.setupDir = config.Get("SetupDir");
    values.autorun = autorunOn;
    values.minimiseToTray = config.AppMinToTray();
    values.closeEnds = config.ClickCloseEnds();
    values.usingBossKey = config.UsingBosskey();
    if (values.usingBossKey) ParseBossKey(config.Get("BossKey"), &values.bossKey, &values.bossFlags);
    return values;
}

bool ParseBossKey(const std::string& text, int* virtualKey, int* flags) {
    int key = 0;
    int modifiers = 0;
    if (std::sscanf(text.c_str(), "%d+%d", &key, &modifiers) != 2) {
        *virtualKey = 0;
        *flags = 0;
        return false;
    }
    *virtualKey = key;
    *flags = modifiers;
    return true;
}

std::string FormatBossKey(int virtualKey, int flags) {
    char text[32];
    std::snprintf(text, sizeof text, "%hd+%hd", static_cast<short>(virtualKey), static_cast<short>(flags));
    return text;
}

int SpeedFromText(const std::string& text) {
    // The edit takes digits only, but a pasted text may hold anything: the leading digits count,
    // and a long run of them is simply more than the maximum.
    long long speed = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        speed = speed * 10 + (c - '0');
        if (speed > kMaxSpeedKbps) break;
    }
    if (speed < kMinSpeedKbps) return kMinSpeedKbps;
    if (speed > kMaxSpeedKbps) return kMaxSpeedKbps;
    return static_cast<int>(speed);
}

EFolderCheck PrepareInstallFolder(const std::string& folder) {
    // A relative path would land wherever the client happens to run from.
    if (folder.empty() || folder.front() != '/') return EFolderCheck::kCannotCreate;
    if (!CreateFolder(folder)) return EFolderCheck::kCannotCreate;
    std::string probe = WithTrailingSlash(folder) + ".ldsoft-probe-XXXXXX";
    const int fd = mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) return EFolderCheck::kNotWritable;
    close(fd);
    unlink(probe.c_str());
    return EFolderCheck::kOk;
}

std::string DriveLineText(const std::string& folder, IVolumeSource& volumes) {
    VolumeInfo volume;
    if (folder.empty() || folder.front() != '/' || !volumes.VolumeOf(folder, &volume)) return kDriveErrorText;
    std::string line = "选中分区";
    if (!volume.fsType.empty()) line += "格式：" + volume.fsType + " ";
    // The free bytes of the whole file system, as the total it is compared with.
    line += "总大小：" + FormatSizeG(volume.totalBytes) + " 剩余空间：" + FormatSizeG(volume.freeBytes);
    if (!volume.canHoldLargeFiles) line += kNoLargeFilesNote;
    return line;
}

bool BossKeyFromKeyPress(const std::string& keyName, int heldFlags, int* virtualKey, int* flags) {
    if (keyName.empty() || IsModifierKey(keyName)) return false;
    // Backspace alone empties the control, as the platform's hot-key control does.
    if (keyName == "BackSpace" && heldFlags == 0) {
        *virtualKey = 0;
        *flags = 0;
        return true;
    }
    std::string name = keyName;
    if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char>(name[0] - 'A' + 'a');
    // The boss key can only hold keys it knows how to grab: those with an accelerator name.
    for (int vk = 1; vk <= 0xFE; ++vk) {
        if (CBossKey::AcceleratorOf(0, vk) == name) {
            *virtualKey = vk;
            *flags = heldFlags & (kBossShift | kBossCtrl | kBossAlt | kBossSuper);
            return true;
        }
    }
    return false;
}

std::string BossKeyText(int virtualKey, int flags) {
    if (virtualKey == 0 && flags == 0) return "无";
    return CBossKey::NameOf(flags, virtualKey);
}

const char* SaveStopText(ESaveStop stop) {
    switch (stop) {
    case ESaveStop::kSpeedEmpty:
        return kSpeedEmptyText;
    case ESaveStop::kFolderEmpty:
        return kFolderEmptyText;
    case ESaveStop::kFolderNotAscii:
        return kFolderNotAsciiText;
    case ESaveStop::kFolderCannotCreate:
        return kFolderCannotCreateText;
    case ESaveStop::kFolderNotWritable:
        return kFolderNotWritableText;
    case ESaveStop::kBossKeyTaken:
        return kBossKeyTakenText;
    case ESaveStop::kNone:
        break;
    }
    return "";
}

ESaveStop SaveConfigForm(const CConfigFormValues& values, CConfig& config, const ConfigFormHooks& hooks) {
    if (values.autorun != hooks.autorunQuery()) hooks.setAutorun(values.autorun);

    // The window settings reach the disk with the first save below.
    config.Set("AppMin", TrueFalse(values.minimiseToTray), false);
    config.Set("ClickClose", TrueFalse(values.closeEnds), false);
    config.Set("DownSpeed", TrueFalse(values.limitSpeed), true);
    config.Set("KeepGameArchive",
               std::to_string(values.keepArchive == 1 || values.keepArchive == 2 ? values.keepArchive : 0), true);
    config.Set("UsingBosskey", TrueFalse(values.usingBossKey), true);

    // The speed edit is enabled exactly when the limit is on; a disabled edit saves whatever it
    // holds, held to the range.
    if (values.limitSpeed && values.speedText.empty()) return ESaveStop::kSpeedEmpty;
    config.Set("MaxDownSpeed", std::to_string(SpeedFromText(values.speedText)), true);
    hooks.applySpeedLimit();

    config.Set("AutoSetup", TrueFalse(values.autoSetup), true);
    config.Set("AutoDownload", TrueFalse(values.autoDownload), true);

    const ConfigValueCheck setupDir = CheckConfigValue("SetupDir", values.setupDir, "");
    switch (setupDir.refusal) {
    case EConfigRefusal::kNone:
        break;
    case EConfigRefusal::kEmptyFolder:
        return ESaveStop::kFolderEmpty;
    case EConfigRefusal::kNotAscii:
        return ESaveStop::kFolderNotAscii;
    default:
        return ESaveStop::kFolderCannotCreate;
    }
    // The folder tested is the one typed; the LDSoft folder below it is made by the first download.
    std::string typed = setupDir.value;
    if (typed.size() > 1) typed.pop_back();
    switch (hooks.prepareFolder(typed)) {
    case EFolderCheck::kCannotCreate:
        return ESaveStop::kFolderCannotCreate;
    case EFolderCheck::kNotWritable:
        return ESaveStop::kFolderNotWritable;
    case EFolderCheck::kOk:
        break;
    }
    config.Set("SetupDir", NormaliseSetupDir(setupDir.value), true);

    if (!config.UsingBosskey()) {
        hooks.clearBossKey();
    } else if (values.bossKey != 0 || values.bossFlags != 0) {
        config.Set("BossKey", FormatBossKey(values.bossKey, values.bossFlags), true);
        if (!hooks.registerBossKey(values.bossFlags, values.bossKey)) return ESaveStop::kBossKeyTaken;
    }
    return ESaveStop::kNone;
}

} // namespace ld
