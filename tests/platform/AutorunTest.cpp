/*
 * Checks the autostart entry that turns running at login on and off for a program. SetAutorun
 * writes or deletes one desktop entry file at AutorunEntryPath(), and IsAutorunOn reads that file
 * back to decide whether it starts the given program with the /AutoRun switch. Each test begins
 * and ends without the file, so the tests do not depend on one another's order.
 */
#include "platform/Autorun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/Paths.h"
#include "support/TempDir.h"

namespace {

class AutorunTest : public testing::Test {
protected:
    // Removing a missing file is not an error here, so a run that starts clean still passes, and a
    // leftover entry from an earlier run cannot turn a query on.
    void SetUp() override { std::filesystem::remove(ld::AutorunEntryPath()); }
    void TearDown() override { std::filesystem::remove(ld::AutorunEntryPath()); }

    // The Exec line of the entry as it stands in the file.
    static std::string ExecLine() {
        // Searching for "\nExec=" rather than "Exec=" skips the first line and any key that merely
        // ends in Exec. For "[Desktop Entry]\nExec=x\n", at is 15 and the next newline is at 22,
        // so the length is 22-15-1 = 6 and the result is "Exec=x"; with no final newline the
        // length overflows and substr takes the rest of the text.
        std::string text = ldtest::ReadFile(ld::AutorunEntryPath());
        size_t at = text.find("\nExec=");
        if (at == std::string::npos) return {};
        return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    }
};

TEST_F(AutorunTest, EntryLivesInTheAutostartFolderOfTheConfigHome) {
    EXPECT_EQ(ld::AutorunEntryPath(), ld::ConfigHome() + "/autostart/ldsoft.desktop");
}

TEST_F(AutorunTest, OnWritesADesktopEntryThatStartsTheProgramWithAutoRun) {
    struct Case {
        std::string program;
        std::string execLine; // as written in the file
    };
    const Case cases[] = {
        {"/opt/ldsoft/ldclient", "Exec=\"/opt/ldsoft/ldclient\" /AutoRun"},
        {"/home/u/My Games/ldclient", "Exec=\"/home/u/My Games/ldclient\" /AutoRun"},
        // Exec quoting escapes " ` $ \ with a backslash and doubles %; the value escaping then
        // doubles every backslash once more.
        {"/a\"b`c$d\\e%f/ldclient", "Exec=\"/a\\\\\"b\\\\`c\\\\$d\\\\\\\\e%%f/ldclient\" /AutoRun"},
        {"/中文/ldclient", "Exec=\"/中文/ldclient\" /AutoRun"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(ld::SetAutorun(true, c.program)) << c.program;
        EXPECT_EQ(ExecLine(), c.execLine);
        std::string text = ldtest::ReadFile(ld::AutorunEntryPath());
        // rfind with position 0 can only match at the start, so this checks that the file begins
        // with the group header.
        EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
        EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
        EXPECT_NE(text.find("\nName="), std::string::npos);
        EXPECT_TRUE(ld::IsAutorunOn(c.program)) << c.program;
    }
}

// Besides case, the query must ignore blanks around "=", must accept only a quoted path followed
// by the switch, must look only in the [Desktop Entry] group, and must treat Hidden=true as off.
TEST_F(AutorunTest, QueryComparesTheCommandWithoutRegardToCase) {
    struct Case {
        const char* name;
        std::string entry;
        bool on;
    };
    const Case cases[] = {
        {"exact", "[Desktop Entry]\nType=Application\nExec=\"/opt/LD/ldclient\" /AutoRun\n", true},
        {"other case", "[Desktop Entry]\nExec=\"/OPT/ld/LDCLIENT\" /autorun\n", true},
        {"blanks around =", "[Desktop Entry]\nExec = \"/opt/LD/ldclient\" /AutoRun\n", true},
        {"another program", "[Desktop Entry]\nExec=\"/opt/LD/other\" /AutoRun\n", false},
        {"unquoted", "[Desktop Entry]\nExec=/opt/LD/ldclient /AutoRun\n", false},
        {"without the switch", "[Desktop Entry]\nExec=\"/opt/LD/ldclient\"\n", false},
        {"in another group", "[Desktop Action x]\nExec=\"/opt/LD/ldclient\" /AutoRun\n", false},
        {"hidden by the desktop", "[Desktop Entry]\nExec=\"/opt/LD/ldclient\" /AutoRun\nHidden=true\n", false},
        {"no Exec", "[Desktop Entry]\nType=Application\n", false},
        {"empty file", "", false},
    };
    // SetUp removes only the file, so the folder may not exist before the raw entries are written.
    std::filesystem::create_directories(ld::ConfigHome() + "/autostart");
    for (const Case& c : cases) {
        ldtest::WriteFile(ld::AutorunEntryPath(), c.entry);
        EXPECT_EQ(ld::IsAutorunOn("/opt/LD/ldclient"), c.on) << c.name;
    }
}

TEST_F(AutorunTest, OffDeletesTheEntryAndIsQuietWhenItIsMissing) {
    ASSERT_TRUE(ld::SetAutorun(true, "/opt/ldsoft/ldclient"));
    EXPECT_TRUE(ld::SetAutorun(false, "/opt/ldsoft/ldclient"));
    EXPECT_FALSE(std::filesystem::exists(ld::AutorunEntryPath()));
    EXPECT_FALSE(ld::IsAutorunOn("/opt/ldsoft/ldclient"));
    // A second turn-off, with the file already gone, still reports success.
    EXPECT_TRUE(ld::SetAutorun(false, "/opt/ldsoft/ldclient"));
}

TEST_F(AutorunTest, DefaultsToTheRunningProgram) {
    ASSERT_TRUE(ld::SetAutorun(true));
    EXPECT_TRUE(ld::IsAutorunOn());
    EXPECT_TRUE(ld::IsAutorunOn(ld::ProgramPath()));
    // The "-other" suffix shows that a program whose path merely begins with the registered path
    // is not taken as registered.
    EXPECT_FALSE(ld::IsAutorunOn(ld::ProgramPath() + "-other"));
}

} // namespace
