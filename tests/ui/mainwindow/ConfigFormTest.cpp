// The settings dialog on a display: opened over a real configuration file, driven through its
// controls and its "确定", with hooks that record what it changes outside itself. Stops show a
// skinned notice and keep the dialog open; the boss key is typed with xdotool.
#include "ui/mainwindow/ConfigForm.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Config.h"
#include "platform/ui/UiTestPump.h"
#include "support/DiskFakes.h"
#include "support/TempDir.h"
#include "tasks/TaskManager.h"
#include "ui/mainwindow/BossKey.h"
#include "ui/mainwindow/DialogDriver.h"

// Xlib last: its macros would break the headers above.
#include <gdk/gdkx.h>

namespace ld {
namespace {

using test::CDialogDriver;
using test::OpenMessageBox;

void PostClick(CWindow& dialog, int id) {
    PostMessage(dialog.Handle(), WM_COMMAND, MakeWParam(id, BN_CLICKED), 0);
}

std::string OnDisk(const std::string& dataDir, const std::string& key) {
    const std::string path = dataDir + "Cfg/LDConfig.cfg";
    if (!std::filesystem::exists(path)) return "";
    const std::string text = ldtest::ReadFile(path);
    const size_t open = text.find("<" + key + ">");
    if (open == std::string::npos) return "";
    const size_t start = open + key.size() + 2;
    return text.substr(start, text.find("</" + key + ">", start) - start);
}

class ConfigDialog : public ::testing::Test {
protected:
    void SetUp() override {
        if (!UiInit()) GTEST_SKIP() << "no display";
        m_hooks.applySpeedLimit = [this] { ++m_applied; };
        m_hooks.registerBossKey = [this](int flags, int key) {
            m_registered.push_back(FormatBossKey(key, flags));
            return m_bossKeyFree;
        };
        m_hooks.clearBossKey = [] {};
        m_hooks.autorunQuery = [] { return false; };
        m_hooks.setAutorun = [](bool) { return true; };
        m_hooks.volumes = &m_volumes;
        m_config.Set("SetupDir", m_dir / "games/", true);
    }

    // The dialog the driver's first step waits for.
    CConfigForm* Form(const CDialogDriver& driver) {
        auto forms = test::WindowsSince<CConfigForm>(driver.From());
        return forms.empty() || !forms.front()->IsVisible() ? nullptr : forms.front();
    }

    // A step that waits for the notice `text`, checks that the dialog stayed open behind it and
    // closes the notice.
    std::function<bool()> AnswerNotice(CDialogDriver& driver, CConfigForm*& form, const char* text) {
        return [&driver, &form, text] {
            CSkinMsgBox* box = OpenMessageBox(driver.From());
            if (!box) return false;
            EXPECT_EQ(box->Text(), text);
            EXPECT_FALSE(form->IsEnded());
            // The dialog's edits take no keys while the notice is up.
            EXPECT_FALSE(gtk_widget_get_sensitive(form->FolderEdit()));
            EXPECT_FALSE(gtk_widget_get_sensitive(form->HotKeyEdit()));
            box->EndDialog(IDOK);
            return true;
        };
    }

    ldtest::CTempDir m_dir;
    CConfig m_config{m_dir.Path()};
    ldtest::CFakeVolumes m_volumes{
        {ldtest::MakeVolume("/", "ext4", 40 * ldtest::kGiB), ldtest::MakeVolume("/data", "vfat", 2 * ldtest::kGiB)},
        "/home/u/Games/LDSoft/"};
    ConfigFormHooks m_hooks;
    int m_applied = 0;
    std::vector<std::string> m_registered;
    bool m_bossKeyFree = true;
};

// The speed limit is saved and reaches the limiter of a real task manager at once.
TEST_F(ConfigDialog, SpeedLimitIsSavedAndApplied) {
    m_config.Set("KeepGameArchive", "2", true);
    CTaskEnv env;
    env.config = &m_config;
    env.dataDir = m_dir.Path();
    env.service = [](const std::string&) { return std::string(); };
    env.runScheduler = false;
    env.signedIn = [] { return true; };
    env.speedAllowanceKbps = [] { return int64_t{1000}; };
    CTaskManager manager(env);
    ASSERT_EQ(manager.Limiter().Limit(), 0u);
    m_hooks.applySpeedLimit = [&] {
        ++m_applied;
        manager.ApplySpeedLimit(false);
    };

    CConfigForm* form = nullptr;
    CDialogDriver driver({
        [&] { return (form = Form(driver)) != nullptr; },
        [&] {
            // As it opens: the download tab, the stored choices, the speed edit off with its box.
            EXPECT_EQ(form->SelectedTab(), CConfigForm::kCmdTabDownload);
            EXPECT_TRUE(form->TabButton(CConfigForm::kCmdTabDownload).IsSelected());
            EXPECT_EQ(form->Pages().ActivePage(), 1);
            EXPECT_EQ(form->Values().keepArchive, 2);
            EXPECT_EQ(form->SpeedText(), "150");
            EXPECT_EQ(form->FolderText(), m_dir / "games/");
            EXPECT_NE(form->DriveLine().find("格式：ext4"), std::string::npos) << form->DriveLine();
            EXPECT_FALSE(gtk_widget_get_sensitive(form->SpeedEdit()));
            form->LimitSpeedBox().Click();
            EXPECT_TRUE(gtk_widget_get_sensitive(form->SpeedEdit()));
            form->SetSpeedText("300");
            PostClick(*form, IDOK);
            return true;
        },
    });
    EXPECT_TRUE(ShowConfigForm(nullptr, m_config, m_hooks));
    ASSERT_FALSE(driver.TimedOut());
    EXPECT_EQ(m_applied, 1);
    EXPECT_EQ(manager.Limiter().Limit(), 300u);
    EXPECT_EQ(OnDisk(m_dir.Path(), "MaxDownSpeed"), "300");
    EXPECT_EQ(OnDisk(m_dir.Path(), "DownSpeed"), "True");
    EXPECT_EQ(OnDisk(m_dir.Path(), "KeepGameArchive"), "2");
    EXPECT_EQ(OnDisk(m_dir.Path(), "SetupDir"), m_dir / "games/LDSoft/");
}

TEST_F(ConfigDialog, AnEmptySpeedIsRefusedAndTheDialogStays) {
    CConfigForm* form = nullptr;
    CDialogDriver driver({
        [&] { return (form = Form(driver)) != nullptr; },
        [&] {
            form->LimitSpeedBox().Click();
            form->SetSpeedText("");
            // Typed letters never reach the speed edit.
            gint position = 0;
            gtk_editable_insert_text(GTK_EDITABLE(form->SpeedEdit()), "4x", -1, &position);
            EXPECT_EQ(form->SpeedText(), "");
            form->SelectTab(CConfigForm::kCmdTabInterface);
            PostClick(*form, IDOK);
            return true;
        },
        AnswerNotice(driver, form, kSpeedEmptyText),
        [&] {
            if (!test::NoMessageBoxLeft(driver.From())) return false;
            EXPECT_EQ(form->LastStop(), ESaveStop::kSpeedEmpty);
            // The edit at fault is shown and focused.
            EXPECT_EQ(form->SelectedTab(), CConfigForm::kCmdTabDownload);
            EXPECT_TRUE(gtk_widget_is_focus(form->SpeedEdit()));
            EXPECT_EQ(OnDisk(m_dir.Path(), "DownSpeed"), "True");
            EXPECT_EQ(OnDisk(m_dir.Path(), "MaxDownSpeed"), "");
            EXPECT_EQ(m_applied, 0);
            form->SetSpeedText("5");
            PostClick(*form, IDOK);
            return true;
        },
    });
    EXPECT_TRUE(ShowConfigForm(nullptr, m_config, m_hooks));
    ASSERT_FALSE(driver.TimedOut());
    EXPECT_EQ(OnDisk(m_dir.Path(), "MaxDownSpeed"), "10");
    EXPECT_EQ(m_applied, 1);
}

// A folder on a read-only file system, then one that cannot be made on it, then a good one.
// Mounting needs the right to; without it (and as root, who writes through permission bits) the
// test is skipped, and the folder check's own test covers an ordinary user's read-only folder.
TEST_F(ConfigDialog, AFolderOnAReadOnlyFileSystemIsRefused) {
    const std::string mountPoint = m_dir / "ro";
    ASSERT_TRUE(std::filesystem::create_directory(mountPoint));
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_RDONLY, "size=1m") != 0)
        GTEST_SKIP() << "no right to mount a read-only file system";
    CConfigForm* form = nullptr;
    CDialogDriver driver({
        [&] { return (form = Form(driver)) != nullptr; },
        [&] {
            form->SetFolderText(mountPoint);
            PostClick(*form, IDOK);
            return true;
        },
        AnswerNotice(driver, form, kFolderNotWritableText),
        [&] {
            if (!test::NoMessageBoxLeft(driver.From())) return false;
            EXPECT_TRUE(gtk_widget_is_focus(form->FolderEdit()));
            EXPECT_FALSE(gtk_widget_get_sensitive(form->SpeedEdit())) << "back to its own state: the limit is off";
            form->SetFolderText(mountPoint + "/Games");
            PostClick(*form, IDOK);
            return true;
        },
        AnswerNotice(driver, form, kFolderCannotCreateText),
        [&] {
            if (!test::NoMessageBoxLeft(driver.From())) return false;
            EXPECT_EQ(OnDisk(m_dir.Path(), "SetupDir"), m_dir / "games/");
            form->SetFolderText(m_dir / "elsewhere");
            PostClick(*form, IDOK);
            return true;
        },
    });
    EXPECT_TRUE(ShowConfigForm(nullptr, m_config, m_hooks));
    EXPECT_FALSE(driver.TimedOut());
    EXPECT_EQ(umount(mountPoint.c_str()), 0);
    EXPECT_EQ(OnDisk(m_dir.Path(), "SetupDir"), m_dir / "elsewhere/LDSoft/");
    EXPECT_TRUE(std::filesystem::is_directory(m_dir / "elsewhere"));
}

// Tabs, the boss-key box, the folder picker and the drive line, then Cancel, which writes nothing.
TEST_F(ConfigDialog, ControlsFollowTheirCommandsAndCancelWritesNothing) {
    m_config.Set("UsingBosskey", "True", false);
    m_config.Set("BossKey", "81+6", true);
    const std::string before = ldtest::ReadFile(m_config.FilePath());
    std::vector<std::string> picked = {"/data/Games", "/data/MyLDSoft/"};
    std::vector<std::string> titles;
    m_hooks.pickFolder = [&](const std::string& title) {
        titles.push_back(title);
        std::string folder = picked.front();
        picked.erase(picked.begin());
        return folder;
    };
    CConfigForm* form = nullptr;
    CDialogDriver driver({
        [&] { return (form = Form(driver)) != nullptr; },
        [&] {
            for (int tab : {CConfigForm::kCmdTabBossKey, CConfigForm::kCmdTabInterface, CConfigForm::kCmdTabDownload}) {
                form->TabButton(tab).Click();
                EXPECT_EQ(form->Pages().ActivePage(), tab - 2001);
                for (int other = CConfigForm::kCmdTabDownload; other <= CConfigForm::kCmdTabBossKey; ++other)
                    EXPECT_EQ(form->TabButton(other).IsSelected(), other == tab) << tab << " " << other;
                EXPECT_TRUE(form->Pages().Sheet(tab - 2001)->IsVisible());
            }
            // The stored key shows as its name; unticking clears and disables the control, ticking
            // brings the stored key back.
            EXPECT_EQ(form->HotKeyText(), "Ctrl+Alt+Q");
            form->UseBossKeyBox().Click();
            EXPECT_EQ(form->HotKeyText(), "无");
            EXPECT_FALSE(gtk_widget_get_sensitive(form->HotKeyEdit()));
            form->UseBossKeyBox().Click();
            EXPECT_EQ(form->HotKeyText(), "Ctrl+Alt+Q");
            EXPECT_TRUE(gtk_widget_get_sensitive(form->HotKeyEdit()));
            PostClick(*form, CConfigForm::kCmdBrowse);
            return true;
        },
        [&] {
            if (form->FolderText() != "/data/Games/LDSoft/") return false;
            EXPECT_NE(form->DriveLine().find("格式：vfat"), std::string::npos) << form->DriveLine();
            EXPECT_NE(form->DriveLine().find(kNoLargeFilesNote), std::string::npos) << form->DriveLine();
            PostClick(*form, CConfigForm::kCmdBrowse);
            return true;
        },
        [&] {
            if (form->FolderText() != "/data/MyLDSoft/") return false;
            form->SetFolderText("games");
            EXPECT_EQ(form->DriveLine(), kDriveErrorText);
            form->SetSpeedText("999");
            PostClick(*form, IDCANCEL);
            return true;
        },
    });
    EXPECT_FALSE(ShowConfigForm(nullptr, m_config, m_hooks));
    ASSERT_FALSE(driver.TimedOut());
    EXPECT_EQ(titles, (std::vector<std::string>{"请选择路径", "请选择路径"}));
    EXPECT_EQ(ldtest::ReadFile(m_config.FilePath()), before);
    EXPECT_EQ(m_applied, 0);
    EXPECT_TRUE(m_registered.empty());
}

// The boss key typed on the keyboard: a taken combination is reported, the control is emptied and
// the dialog stays; the next one is registered and saved.
TEST_F(ConfigDialog, BossKeyIsCapturedFromAKeyPress) {
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool missing";
    test::CXPointerLock pointerLock;
    m_config.Set("UsingBosskey", "True", false);
    m_config.Set("BossKey", "81+6", true);
    m_bossKeyFree = false;
    auto typeInto = [](CConfigForm& form, const std::string& keys) {
        GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(form.HotKeyEdit()));
        const std::string xid = std::to_string(gdk_x11_window_get_xid(window));
        gtk_widget_grab_focus(form.HotKeyEdit());
        test::Xdotool("windowfocus --sync " + xid);
        test::Xdotool("key --clearmodifiers " + keys);
    };
    CConfigForm* form = nullptr;
    CDialogDriver driver({
        [&] { return (form = Form(driver)) != nullptr; },
        [&] {
            EXPECT_EQ(form->HotKeyText(), "Ctrl+Alt+Q");
            form->SelectTab(CConfigForm::kCmdTabBossKey);
            typeInto(*form, "ctrl+shift+F7");
            return true;
        },
        [&] { return form->HotKeyText() == "Ctrl+Shift+F7"; },
        [&] {
            // A lone modifier leaves the combination as it is.
            test::Xdotool("key --clearmodifiers Control_L");
            PostClick(*form, IDOK);
            return true;
        },
        AnswerNotice(driver, form, kBossKeyTakenText),
        [&] {
            if (!test::NoMessageBoxLeft(driver.From())) return false;
            EXPECT_EQ(m_registered, std::vector<std::string>{"118+3"});
            EXPECT_EQ(OnDisk(m_dir.Path(), "BossKey"), "118+3");
            EXPECT_EQ(form->HotKeyText(), "无");
            EXPECT_EQ(form->SelectedTab(), CConfigForm::kCmdTabBossKey);
            m_bossKeyFree = true;
            // Not Ctrl+Alt+F-key: the X keymap turns those into console switches.
            typeInto(*form, "ctrl+alt+w");
            return true;
        },
        [&] { return form->HotKeyText() == "Ctrl+Alt+W"; },
        [&] {
            PostClick(*form, IDOK);
            return true;
        },
    });
    EXPECT_TRUE(ShowConfigForm(nullptr, m_config, m_hooks));
    ASSERT_FALSE(driver.TimedOut()) << driver.StepsDone();
    EXPECT_EQ(m_registered, (std::vector<std::string>{"118+3", "87+6"}));
    EXPECT_EQ(OnDisk(m_dir.Path(), "BossKey"), "87+6");
    EXPECT_EQ(OnDisk(m_dir.Path(), "UsingBosskey"), "True");
}

} // namespace
} // namespace ld
