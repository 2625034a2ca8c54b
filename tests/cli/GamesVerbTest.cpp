// `ldsoft games` run as the real binary over a client data folder of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "platform/FileUtil.h"
#include "platform/MD5.h"
#include "platform/Trash.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"

namespace ld {
namespace {

namespace fs = std::filesystem;

using CRun = ldtest::CCommandResult;

// Each test gets a fresh data folder and a separate games folder, so the binary never sees the
// user's own library.
class GamesVerb : public ::testing::Test {
protected:
    // Only the Data subfolder is created, and Games.dat is left absent, so a test starts with an
    // empty library unless it writes one.
    void SetUp() override { fs::create_directories(m_data / "Data"); }

    // Runs ldsoft over the test's data folder; stderr goes to the test log.
    CRun Ldsoft(const std::string& args) {
        std::string command = std::string(LDSOFT_BIN) + " --data-dir " + m_data.Path() + " " + args;
        return ldtest::RunShell(command);
    }

    // Writes a script under the games folder, creating any missing parent folders, and sets mode
    // 0755 so it exists as an executable program for games add.
    std::string Program(const std::string& name, const std::string& body = "#!/bin/sh\n") {
        std::string path = m_games / name;
        fs::create_directories(fs::path(path).parent_path());
        ldtest::WriteFile(path, body);
        chmod(path.c_str(), 0755);
        return path;
    }

    std::string GamesDat() const { return m_data / "Data/Games.dat"; }

    ldtest::CTempDir m_data;
    ldtest::CTempDir m_games;
};

TEST_F(GamesVerb, AddsListsAndRemovesGames) {
    // An empty library prints this line and no table header.
    EXPECT_EQ(Ldsoft("games").out, "The game library is empty.\n");

    const std::string mine = Program("mine/run.sh");
    CRun added = Ldsoft("games add '" + mine + "' --name '我的游戏'");
    EXPECT_EQ(added.exitCode, 0);
    // Without --gid the game is given 16777216, and the later remove and list lines use that id.
    EXPECT_EQ(added.out, "added 16777216 我的游戏\n");
    // The same program is refused even under another name.
    EXPECT_EQ(Ldsoft("games add '" + mine + "' --name again 2>/dev/null").exitCode, 1); // same program
    // An id that is already taken is refused, even for a different program.
    EXPECT_EQ(Ldsoft("games add '" + Program("other/x.sh") + "' --gid 16777216 2>/dev/null").exitCode, 1);
    ASSERT_EQ(Ldsoft("games add '" + Program("b/b.sh") + "' --gid 42").exitCode, 0);

    CRun list = Ldsoft("games");
    EXPECT_EQ(list.exitCode, 0);
    const std::string folder = m_games / "mine/";
    // Each column is as wide as its widest cell plus two spaces: GID is 10 because "16777216" has
    // 8 characters, and FOLDER is folder.size() + 2. NAME is also 10, so the four-character name
    // counts as eight columns.
    EXPECT_EQ(list.out.substr(0, list.out.find('\n')), "GID       NAME      FOLDER" +
                                                           std::string(folder.size() - 4, ' ') + "PROGRAM" +
                                                           std::string(mine.size() - 5, ' ') + "PLAY TIME");
    // A game with no recorded play time shows "-" in the last column.
    EXPECT_NE(list.out.find("16777216  我的游戏  " + folder + "  " + mine + "  -\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("\n42        b "), std::string::npos) << list.out;

    // A game the user added keeps its files when it is removed.
    CRun removed = Ldsoft("games remove 16777216");
    EXPECT_EQ(removed.exitCode, 0);
    EXPECT_EQ(removed.out, "removed 16777216 我的游戏\n");
    // The program file is still on disk after the entry is removed.
    EXPECT_TRUE(FileExists(mine));
    EXPECT_EQ(Ldsoft("games").out.find("我的游戏"), std::string::npos);
}

TEST_F(GamesVerb, RemovingAnInstalledGameMovesItsPackageFolderToTheTrash) {
    // The entry's setupath lies in the package folder LDSoft/Games/12/, which also holds the
    // install folder Game/.
    const std::string package = m_games / "LDSoft/Games/12/";
    Program("LDSoft/Games/12/Game/game.sh");
    ldtest::WriteFile(package + "game.rar", "rar");
    ldtest::WriteFile(GamesDat(),
                      "<?xml version=\"1.0\"?><MANAGER><game gid=\"12\" type=\"0\" gname=\"十二\" installpath=\"" +
                          package + "Game/\" exepath=\"" + package + "Game/game.sh\" setupath=\"" + package +
                          "game.rar\"/></MANAGER>");
    CRun removed = Ldsoft("games remove 12");
    EXPECT_EQ(removed.exitCode, 0);
    // The whole package folder leaves its place, and the trash keeps it under its own name 12,
    // with game.rar inside it.
    EXPECT_FALSE(fs::exists(package));
    EXPECT_TRUE(FileExists(HomeTrashDir() + "/files/12/game.rar"));
    EXPECT_EQ(ldtest::ReadFile(GamesDat()).find("gid=\"12\""), std::string::npos);
}

TEST_F(GamesVerb, AProgramTheCatalogueKnowsGetsItsIdAndName) {
    const std::string body = "#!/bin/sh\necho catalogue game\n";
    const std::string program = Program("cat/launch.sh", body);
    // The catalogue entry describes launch.sh by file name, byte size and MD5 of exactly the body
    // written above, so it matches the program on all three.
    ldtest::WriteFile(
        m_data / "Data/ldccGameInfo.xml",
        "<?xml version=\"1.0\"?><root version=\"3\"><game gid=\"501\" name=\"目录游戏\" launcher=\"launch.sh\" "
        "launchersize=\"" +
            std::to_string(body.size()) + "\" md5=\"" + GetStringMD5(body) + "\"/></root>");
    // With neither --gid nor --name given, both the id 501 and the name come from the matching
    // catalogue entry.
    CRun added = Ldsoft("games add '" + program + "'");
    EXPECT_EQ(added.exitCode, 0);
    EXPECT_EQ(added.out, "added 501 目录游戏\n");
}

TEST_F(GamesVerb, ThePlayTimeColumnShowsTheRecordedTotal) {
    ASSERT_EQ(Ldsoft("games add '" + Program("p/p.sh") + "' --gid 64 --name p").exitCode, 0);
    // From the expected output, 3725000 is a total in milliseconds: 3725 s is 1 h 2 min 5 s, shown
    // as 1:02:05.
    ldtest::WriteFile(m_data / "Data/PlayTime.dat", "64 3725000 2 1700000000\n");
    CRun list = Ldsoft("games");
    EXPECT_NE(list.out.find("  1:02:05\n"), std::string::npos) << list.out;
}

TEST_F(GamesVerb, BadInputAndADamagedLibrary) {
    // From the expectations, wrong arity or an unknown subcommand gives 2, while a missing
    // program, a non-numeric or zero id, or an unknown id gives 1.
    const std::pair<std::string, int> cases[] = {
        {"games bogus", 2},           {"games add", 2},           {"games add /no/such/program", 1},
        {"games add x --gid abc", 1}, {"games add x --gid 0", 1}, {"games remove", 2},
        {"games remove 7", 1},        {"games remove -3", 1},     {"games add a b", 2},
    };
    for (const auto& [args, code] : cases)
        EXPECT_EQ(Ldsoft(args + " 2>/dev/null").exitCode, code) << args;

    // Both copies are damaged and no earlier generation exists.
    ldtest::WriteFile(GamesDat(), "<MANAGER><game gid=\"1\"");
    ldtest::WriteFile(GamesDat() + ".copy", "<MANAGER><game gid=\"1\"");
    const std::string err = m_data / "err.txt";
    EXPECT_EQ(Ldsoft("games 2>'" + err + "'").out, "The game library is empty.\n");
    // The unreadable bytes are kept as .bad, not thrown away.
    EXPECT_EQ(ldtest::ReadFile(GamesDat() + ".bad"), "<MANAGER><game gid=\"1\"");
    EXPECT_EQ(ldtest::ReadFile(err), "ldsoft: warning: " + GamesDat() + " was damaged; kept it as " + GamesDat() +
                                         ".bad; no earlier copy, so it starts empty\n");
}

// A damaged library is named on stderr with the place its bytes were kept, and the games of the
// first whole copy are listed, not an empty library: the second copy of the current generation,
// else the generation before the last change.
TEST_F(GamesVerb, ADamagedLibraryIsReportedAndItsLastGoodCopyListed) {
    // Two adds make two generations, so .last holds the library with only game 41.
    ASSERT_EQ(Ldsoft("games add '" + Program("a/a.sh") + "' --gid 41 --name first").exitCode, 0);
    ASSERT_EQ(Ldsoft("games add '" + Program("b/b.sh") + "' --gid 42 --name second").exitCode, 0);
    const std::string err = m_data / "err.txt";
    struct Case {
        bool damageCopy;
        const char* restoredFrom;
        const char* keptAs;
        bool secondListed;
    } cases[] = {{false, ".copy", ".bad", true}, {true, ".last", ".bad.1", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.restoredFrom);
        ldtest::WriteFile(GamesDat(), "\x01\x02 not a library");
        if (c.damageCopy) ldtest::WriteFile(GamesDat() + ".copy", "");
        CRun list = Ldsoft("games 2>'" + err + "'");
        EXPECT_EQ(list.exitCode, 0);
        // The GID column here is 5 wide, the header "GID" plus two, because no id is longer than
        // three characters.
        EXPECT_NE(list.out.find("\n41   first "), std::string::npos) << list.out;
        EXPECT_EQ(list.out.find("second") != std::string::npos, c.secondListed) << list.out;
        const std::string warning = ldtest::ReadFile(err);
        // Using rfind with a start position of 0 checks that the warning begins with this text.
        EXPECT_EQ(warning.rfind("ldsoft: warning: " + GamesDat() + " was damaged; kept it as " + GamesDat() + c.keptAs +
                                    "; restored the copy of ",
                                0),
                  0u)
            << warning;
        EXPECT_NE(warning.find("(" + GamesDat() + c.restoredFrom + ")\n"), std::string::npos) << warning;
        EXPECT_EQ(ldtest::ReadFile(GamesDat() + c.keptAs), "\x01\x02 not a library");
    }

    // Told once: the next run finds a sound library and says nothing.
    ASSERT_EQ(Ldsoft("games add '" + Program("c/c.sh") + "' --gid 43 --name third 2>'" + err + "'").exitCode, 0);
    EXPECT_EQ(ldtest::ReadFile(err), "");
    CRun after = Ldsoft("games");
    EXPECT_NE(after.out.find("\n41   first "), std::string::npos) << after.out;
    EXPECT_NE(after.out.find("\n43   third "), std::string::npos) << after.out;
}

} // namespace
} // namespace ld
