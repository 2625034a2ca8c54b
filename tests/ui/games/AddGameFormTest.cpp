// The add-local-game operation: programs identified against a catalogue in a temporary folder
// and recorded in a temporary game library; and the dialog on a display (Xvfb in CI): what a
// dropped file fills in, the checks with their messages, browsing, and the whole run that ends
// in the library file.
#include "ui/games/AddGameForm.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "library/GameInstallManager.h"
#include "platform/MD5.h"
#include "platform/ui/UiTestPump.h"
#include "session/GamesCoreImpl.h"
#include "support/TempDir.h"
#include "ui/mainwindow/DialogDriver.h"

namespace ld {
namespace {

using namespace std::chrono_literals;
using test::CDialogDriver;
using test::OpenMessageBox;

constexpr const char* kFarmProgram = "#!/bin/sh\necho 'star sand farm'\n";
constexpr const char* kHarbourProgram = "#!/bin/sh\necho 'foggy harbour'\n";

// A catalogue and a game library in a temporary folder, and programs to add.
class AddGame : public ::testing::Test {
protected:
    void SetUp() override {
        std::string games;
        for (const auto& [gid, name, program] :
             {std::tuple{1011, "星砂小农场", kFarmProgram}, std::tuple{1003, "雾港寻猫记", kHarbourProgram}}) {
            games += "  <GAME gid=\"" + std::to_string(gid) + "\" name=\"" + name +
                     "\" launcher=\"start.sh\" launchersize=\"" + std::to_string(std::string(program).size()) +
                     "\" md5=\"" + GetStringMD5(program) + "\" osint=\"0\" components=\"\" gamescan=\"\" />\n";
        }
        ldtest::WriteFile(m_dir / "ldccGameInfo.xml",
                          "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\" ?>\n<MANAGER version=\"1\">\n" +
                              games + "</MANAGER>\n");
        m_catalogue = std::make_unique<CGameInfoManager>(CGameInfoManager::Options{m_dir / "ldccGameInfo.xml"});
        ASSERT_TRUE(m_catalogue->LoadCatalogue()) << m_catalogue->LastError();
        m_library = OpenLibrary();
    }
    void TearDown() override { EXPECT_TRUE(CGameInstallManager::WaitForBackgroundWork(5000)); }

    std::unique_ptr<CGameInstallManager> OpenLibrary() {
        CLibraryHooks hooks;
        hooks.gameInfo = [this](int gid) { return m_catalogue->GetGameInfo(gid); };
        hooks.startFolderScan = [] {};
        hooks.authCode = [] { return std::string(); };
        hooks.service = [](const std::string&) { return std::string(); };
        auto library = std::make_unique<CGameInstallManager>(hooks);
        EXPECT_TRUE(library->Load(m_dir / "Games.dat")) << library->LastError();
        return library;
    }
    // The games core over the test's own catalogue and library.
    CGamesCore& Core() {
        if (!m_core) {
            SGamesCoreParts parts;
            parts.library = m_library.get();
            parts.catalogue = m_catalogue.get();
            m_core = std::make_unique<CGamesCore>(parts);
        }
        return *m_core;
    }
    static CAddGameServices Services() { return {}; }
    // Writes a program below the temporary folder and returns its full path.
    std::string Program(const std::string& relative, const std::string& bytes) {
        const std::string path = m_dir / relative;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        ldtest::WriteFile(path, bytes);
        return path;
    }
    std::string LibraryText() const { return ldtest::ReadFile(m_dir / "Games.dat"); }

    ldtest::CTempDir m_dir;
    std::unique_ptr<CGameInfoManager> m_catalogue;
    std::unique_ptr<CGameInstallManager> m_library;
    std::unique_ptr<CGamesCore> m_core; // over m_library and m_catalogue
};

TEST_F(AddGame, ProgramsAreIdentifiedAndRecordedOnceEach) {
    const std::string farm = Program("Games/Farm/farm.exe", kFarmProgram);
    const std::string farmCopy = Program("Backup/farm.exe", kFarmProgram);
    const std::string mine = Program("Mine/my game.exe", "#!/bin/sh\necho mine\n");
    const std::string other = Program("Other/other.exe", "#!/bin/sh\necho other\n");
    const std::string mineShouted = m_dir / "MINE/MY GAME.EXE";
    struct Step {
        std::string name;
        std::string path;
        EAddGameOutcome outcome;
        int gid;
        std::string recordedName;
    };
    const Step steps[] = {
        // The catalogue's name wins over what the user typed for a game it knows.
        {"我的农场", farm, EAddGameOutcome::kAdded, 1011, "星砂小农场"},
        // The same game again, from its own path or from a copy elsewhere.
        {"星砂小农场", farm, EAddGameOutcome::kAlreadyThere, 1011, "星砂小农场"},
        {"copy", farmCopy, EAddGameOutcome::kAlreadyThere, 1011, "星砂小农场"},
        // Programs the catalogue does not know get local ids from 2^24 up, under the user's name.
        {"自己的游戏", mine, EAddGameOutcome::kAdded, 16777216, "自己的游戏"},
        {"other", other, EAddGameOutcome::kAdded, 16777217, "other"},
        // Paths are compared without regard to case, as the library's users expect.
        {"again", mineShouted, EAddGameOutcome::kAlreadyThere, 16777216, "自己的游戏"},
    };
    for (const Step& step : steps) {
        const CAddGameResult result = Core().AddLocalGame(step.name, step.path);
        EXPECT_EQ(result.outcome, step.outcome) << step.path << " " << result.error;
        EXPECT_EQ(result.gid, step.gid) << step.path;
        EXPECT_EQ(result.name, step.recordedName) << step.path;
    }
    EXPECT_EQ(m_library->GetGames().size(), 3u);
    const GameItem added = m_library->GetGame(1011);
    EXPECT_EQ(added.type, 1);
    EXPECT_EQ(added.status, 0);
    EXPECT_EQ(added.exepath, farm);
    EXPECT_EQ(added.installpath, m_dir / "Games/Farm/");
    EXPECT_EQ(added.exeparam, "");
    EXPECT_EQ(added.setupath, "");
    // The file has the records, and a library loaded from it sees them.
    const std::string text = LibraryText();
    EXPECT_NE(text.find("gid=\"1011\""), std::string::npos) << text;
    EXPECT_NE(text.find("gname=\"自己的游戏\""), std::string::npos) << text;
    m_core.reset();
    m_library.reset();
    std::unique_ptr<CGameInstallManager> reloaded = OpenLibrary();
    EXPECT_EQ(reloaded->GetGame(16777217).exepath, other);
    EXPECT_EQ(reloaded->GetGame(1011).gname, "星砂小农场");
}

TEST(AddGameText, AlreadyThereQuotesTheName) {
    EXPECT_EQ(AlreadyThereText("星砂小农场"), "您添加的游戏 \"星砂小农场\" 已经存在，请直接运行。\r\n");
}

// The dialog on a display.
class AddGameDialog : public AddGame {
protected:
    void SetUp() override {
        if (!UiInit()) GTEST_SKIP() << "no display";
        AddGame::SetUp();
    }
    static void PostCommand(CWindow& window, int id) {
        PostMessage(window.Handle(), WM_COMMAND, MakeWParam(id, BN_CLICKED), 0);
    }
};

TEST_F(AddGameDialog, PresetFillsTheEditsOnlyForAnExistingProgram) {
    const std::string program = Program("Drop/foo.exe", "x");
    const std::string shouting = Program("Drop/SETUP.EXE", "x");
    const std::string script = Program("Drop/run.bat", "x");
    std::filesystem::create_directories(m_dir / "Drop/folder.exe");
    struct Case {
        std::string name;
        std::string path;
        std::string nameEdit;
        std::string pathEdit;
    };
    const Case cases[] = {
        // A file dropped on the grid: its name, extension included, names the game.
        {"", program, "foo.exe", program},
        {"Foo Deluxe", program, "Foo Deluxe", program},
        {"", shouting, "SETUP.EXE", shouting},
        // Anything but an existing ".exe" file opens the dialog empty, the name included.
        {"Named", script, "", ""},
        {"Named", m_dir / "Drop/missing.exe", "", ""},
        {"", m_dir / "Drop/folder.exe", "", ""},
        {"Named", "", "", ""},
    };
    for (const Case& c : cases) {
        CAddGameForm form(nullptr, Services());
        form.Preset(c.name, c.path);
        ASSERT_TRUE(form.Create());
        EXPECT_EQ(form.NameText(), c.nameEdit) << c.path;
        EXPECT_EQ(form.PathText(), c.pathEdit) << c.path;
        EXPECT_EQ(form.Title(), "添加游戏");
        EXPECT_EQ(form.CaptionLabel().Text(), "添加游戏");
        EXPECT_EQ(form.GetClientRect(), (CRect{0, 0, 523, 283}));
        EXPECT_EQ(form.Panel().GetPlacement(), (CRect{12, 30, 511, 238}));
        form.Destroy();
    }
}

TEST_F(AddGameDialog, OkRefusesUntilBothFieldsHoldAnExistingPath) {
    const std::string program = Program("Games/Mine/mine.exe", "x");
    std::filesystem::create_directories(m_dir / "Games/Folder");
    struct Case {
        std::string name;
        std::string path;
        const char* message; // null: the dialog ends with IDOK
        bool nameFocus;
    };
    const Case cases[] = {
        {"", program, CAddGameForm::kNameMissing, true},
        {"Mine", "", CAddGameForm::kPathMissing, false},
        {"Mine", m_dir / "Games/Mine/gone.exe", CAddGameForm::kPathNotFound, false},
        // A folder passes the existence test.
        {"A folder", m_dir / "Games/Folder", nullptr, false},
    };
    for (const Case& c : cases) {
        CAddGameForm form(nullptr, Services());
        std::string shown;
        bool focusAfter = false;
        CDialogDriver driver({
            [&] { return form.IsVisible(); },
            [&] {
                form.SetNameText(c.name);
                form.SetPathText(c.path);
                PostCommand(form, IDOK);
                return true;
            },
            [&] {
                if (!c.message) return true;
                CSkinMsgBox* box = OpenMessageBox(driver.From());
                if (!box) return false;
                shown = box->Text();
                EXPECT_EQ(box->Caption(), "乐途坊");
                EXPECT_FALSE(box->TwoButtons());
                box->EndDialog(IDOK);
                return true;
            },
            [&] {
                if (!c.message) return true;
                if (!test::NoMessageBoxLeft(driver.From())) return false;
                // The box is gone, the dialog is still there and the field to fix has the focus.
                EXPECT_FALSE(form.IsEnded());
                focusAfter = c.nameFocus ? form.NameHasFocus() : form.PathHasFocus();
                form.EndDialog(IDCANCEL);
                return true;
            },
        });
        const int result = form.DoModal();
        ASSERT_FALSE(driver.TimedOut()) << c.name << " " << c.path << " after step " << driver.StepsDone();
        if (c.message) {
            EXPECT_EQ(shown, c.message) << c.name << " " << c.path;
            EXPECT_TRUE(focusAfter) << c.message;
            EXPECT_EQ(result, IDCANCEL);
        } else {
            EXPECT_EQ(result, IDOK);
            EXPECT_EQ(form.Name(), c.name);
            EXPECT_EQ(form.Path(), c.path);
        }
    }
}

TEST_F(AddGameDialog, BrowseFillsThePathAndAnEmptyNameOnly) {
    std::string chosen;
    CAddGameServices services = Services();
    services.browse = [&](CWindow&) { return chosen; };
    CAddGameForm form(nullptr, services);
    ASSERT_TRUE(form.Create());
    chosen = m_dir / "Games/A/alpha.exe";
    form.Send(WM_COMMAND, MakeWParam(CAddGameForm::kIdBrowse, BN_CLICKED), 0);
    EXPECT_EQ(form.PathText(), chosen);
    EXPECT_EQ(form.NameText(), "alpha.exe");
    // A name the user gave stays when another program is chosen; a cancelled choice changes nothing.
    form.SetNameText("Alpha");
    chosen = m_dir / "Games/B/beta.bat";
    form.Send(WM_COMMAND, MakeWParam(CAddGameForm::kIdBrowse, BN_CLICKED), 0);
    EXPECT_EQ(form.PathText(), chosen);
    EXPECT_EQ(form.NameText(), "Alpha");
    const std::string before = chosen;
    chosen.clear();
    form.Send(WM_COMMAND, MakeWParam(CAddGameForm::kIdBrowse, BN_CLICKED), 0);
    EXPECT_EQ(form.PathText(), before);
    form.Destroy();
}

TEST_F(AddGameDialog, RunAddsTheDroppedProgramAndReportsItTheSecondTime) {
    const std::string farm = Program("Games/Farm/farm.exe", kFarmProgram);
    auto okWhenShown = [](std::vector<CDialogDriver::Step>* steps, CDialogDriver** driver) {
        steps->push_back([driver] {
            for (CAddGameForm* form : test::WindowsSince<CAddGameForm>((*driver)->From())) {
                if (!form->IsVisible() || form->IsEnded()) continue;
                PostCommand(*form, IDOK);
                return true;
            }
            return false;
        });
    };
    {
        std::vector<CDialogDriver::Step> steps;
        CDialogDriver* self = nullptr;
        okWhenShown(&steps, &self);
        CDialogDriver driver(steps);
        self = &driver;
        EXPECT_EQ(RunAddGameDialog(nullptr, Core(), "", farm, Services()), 1011);
        ASSERT_FALSE(driver.TimedOut());
    }
    EXPECT_NE(LibraryText().find("exepath=\"" + farm + "\""), std::string::npos) << LibraryText();
    EXPECT_EQ(m_library->GetGame(1011).gname, "星砂小农场");

    std::string shown;
    std::vector<CDialogDriver::Step> steps;
    CDialogDriver* self = nullptr;
    okWhenShown(&steps, &self);
    steps.push_back([&] {
        CSkinMsgBox* box = OpenMessageBox(self->From());
        if (!box) return false;
        shown = box->Text();
        box->EndDialog(IDOK);
        return true;
    });
    CDialogDriver driver(steps);
    self = &driver;
    EXPECT_EQ(RunAddGameDialog(nullptr, Core(), "", farm, Services()), 0);
    ASSERT_FALSE(driver.TimedOut()) << driver.StepsDone();
    EXPECT_EQ(shown, AlreadyThereText("星砂小农场"));
    EXPECT_EQ(m_library->GetGames().size(), 1u);
}

} // namespace
} // namespace ld
