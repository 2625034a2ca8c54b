/*
 * Tests for reading the command line and page links and for dispatching hand-off messages.
 * ParseCommandLineHandOff maps a switch with an id, a scheme address or an existing setup file to
 * a HandOffRequest of code and id. RunCommandLineHandOff passes that request to a HandOffSender.
 * ParseLink and HandleLink decide what a clicked page link does. HandleCopyData and HandleHandOff
 * turn a code and a four-byte id into calls on an IHandOffTarget, which CFakeTarget records as
 * text.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace ld {
namespace {

using Args = std::vector<std::string>;
using Request = std::optional<HandOffRequest>;

// Brackets each argument so that empty or blank-padded ones show in failure output: {"/DownGame",
// " 15"} prints "[/DownGame][ 15]".
std::string Describe(const Args& args) {
    std::string text;
    for (const std::string& a : args)
        text += "[" + a + "]";
    return text;
}

// Switches match in any case and read only the next argument, ignoring extras; that id must be a
// whole decimal number from 1 to INT_MAX, with surrounding blanks and a sign allowed but no
// remainder. Addresses match the scheme and key in any case: "gid" gives code 3, "wid" code 4, and
// no key code 0. Unlike switches, an address id may have trailing text ("gid=12x" gives 12), but
// it must still fall in 1 to INT_MAX.
TEST(CommandLine, SwitchesAndAddresses) {
    struct Case {
        Args args;
        Request expected;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{"/downgame", "15"}, HandOffRequest{1, 15}},
        {{"/DOWNGAME", "15"}, HandOffRequest{1, 15}},
        {{"/DownGame", "15", "extra"}, HandOffRequest{1, 15}},
        {{"/RunGame", "-3"}, std::nullopt}, // names no game
        {{"/RunWGame", "+7"}, HandOffRequest{4, 7}},
        {{"/DownGame", " 15"}, HandOffRequest{1, 15}},
        {{"/DownGame", "15 "}, HandOffRequest{1, 15}},
        {{"/DownGame", "0"}, std::nullopt},
        {{"/DownGame", "-1"}, std::nullopt},
        {{"/DownGame", "-2147483648"}, std::nullopt},
        {{"/DownGame", "2147483647"}, HandOffRequest{1, INT_MAX}},
        {{"/DownGame", "4294967295"}, std::nullopt},
        {{"/DownGame", "15abc"}, std::nullopt}, // a remainder
        {{"/DownGame", "15 abc"}, std::nullopt},
        {{"/DownGame", "abc"}, std::nullopt},
        {{"/DownGame", ""}, std::nullopt},
        {{"/DownGame", "-"}, std::nullopt},
        {{"/DownGame", "2147483648"}, std::nullopt}, // does not fit an id
        {{"/DownGame"}, std::nullopt},
        {{"/AutoRun"}, std::nullopt},
        {{"/Install", "15"}, std::nullopt},
        {{"DownGame", "15"}, std::nullopt},
        {{"ldsoft://gid=88/"}, HandOffRequest{3, 88}},
        {{"LDSOFT://WID=7"}, HandOffRequest{4, 7}},
        {{"ldsoft://Gid=5"}, HandOffRequest{3, 5}},
        {{"ldsoft://88"}, HandOffRequest{0, 88}},
        {{"ldsoft://gid=88//"}, HandOffRequest{3, 88}}, // only one "/" is dropped
        {{"ldsoft://gid=12x"}, HandOffRequest{3, 12}},
        {{"ldsoft://gid="}, std::nullopt},
        {{"ldsoft://gid=abc"}, std::nullopt},
        {{"ldsoft://"}, std::nullopt},
        {{"ldsoft://gid=-4"}, std::nullopt},
        {{"ldsoft://gid=-5"}, std::nullopt},
        {{"ldsoft://gid=0"}, std::nullopt},
        {{"ldsoft://gid=2147483648"}, std::nullopt},
        {{"ldsoft://wid=-2147483648"}, std::nullopt},
        {{"ldsoft://gid=99999999999"}, std::nullopt},
        {{"ldsoft:/gid=1"}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseCommandLineHandOff(c.args), c.expected) << Describe(c.args);
}

// A bare path is a setup file when it names an existing regular file "setup_" plus a positive id
// plus four more characters, counted as characters rather than UTF-8 bytes. The prefix matches in
// any case and the request is code 4. Anything left between the id and those four characters
// refuses it.
TEST(CommandLine, SetupFiles) {
    ldtest::CTempDir tmp;
    for (const char* name : {"setup_245.exe", "SETUP_12.EXE", "setup_0.exe", "245.exe", "245", "setup_7x.exe",
                             "setup_-3.exe", "setup_.exe", "setup_9.msi1", "setup_31.游戏安", "setup_8.e"}) {
        ldtest::WriteFile(tmp / name, "MZ");
    }
    // A folder with a well-formed name, to show that only files count.
    mkdir((tmp / "setup_77.exe").c_str(), 0755);
    struct Case {
        std::string path;
        Request expected;
    };
    const Case cases[] = {
        {tmp / "setup_245.exe", HandOffRequest{4, 245}},
        {tmp / "SETUP_12.EXE", HandOffRequest{4, 12}},
        {tmp / "setup_31.游戏安", HandOffRequest{4, 31}}, // the last four characters, not bytes
        {tmp / "setup_9.msi1", std::nullopt},             // ".m" is left as a remainder
        {tmp / "setup_0.exe", std::nullopt},
        {tmp / "setup_-3.exe", std::nullopt},
        {tmp / "setup_7x.exe", std::nullopt},
        {tmp / "setup_.exe", std::nullopt},
        {tmp / "setup_8.e", std::nullopt},
        {tmp / "245.exe", std::nullopt},
        {tmp / "245", std::nullopt},
        {tmp / "setup_77.exe", std::nullopt},  // a folder, not a file
        {tmp / "setup_300.exe", std::nullopt}, // does not exist
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseCommandLineHandOff({c.path}), c.expected) << c.path;
}

// The sender's result comes back when the command line parses, 0 when it does not or when the
// sender is empty; "/RunGame" is code 2 and "wid" code 4.
TEST(CommandLine, RunSendsOnlyWhatTheCommandLineAsks) {
    std::vector<HandOffRequest> sent;
    HandOffSender sender = [&](uint32_t code, int32_t id) {
        sent.push_back({code, id});
        return int64_t{7};
    };
    EXPECT_EQ(RunCommandLineHandOff({"/RunGame", "42"}, sender), 7);
    EXPECT_EQ(RunCommandLineHandOff({"/RunGame", "42x"}, sender), 0);
    EXPECT_EQ(RunCommandLineHandOff({}, sender), 0);
    EXPECT_EQ(RunCommandLineHandOff({"ldsoft://wid=3"}, sender), 7);
    EXPECT_EQ(sent, (std::vector<HandOffRequest>{{2, 42}, {4, 3}}));
    EXPECT_EQ(RunCommandLineHandOff({"/RunGame", "42"}, HandOffSender{}), 0);
}

// Only the lowercase scheme is caught. "gid=" opens a game, and any other key, including "GID",
// opens a web game. A caught link with no id from 1 to INT_MAX is cancelled rather than loaded. In
// "a=1&b=2" the id comes from the last "=".
TEST(CommandLine, PageLinks) {
    struct Case {
        std::string url;
        LinkDecision expected;
    };
    const Case cases[] = {
        {"http://portal.example/game/12", {LinkAction::Navigate, 0}},
        {"", {LinkAction::Navigate, 0}},
        {"LDSOFT://gid=12", {LinkAction::Navigate, 0}}, // the page link prefix is case-sensitive
        {"ldsoft://gid=12", {LinkAction::OpenGame, 12}},
        {"ldsoft://gid=12/", {LinkAction::OpenGame, 12}},
        {"ldsoft://gid=abc", {LinkAction::Cancel, 0}},
        {"ldsoft://gid=-1", {LinkAction::Cancel, 0}},
        {"ldsoft://gid=0", {LinkAction::Cancel, 0}},
        {"ldsoft://wid=2147483648", {LinkAction::Cancel, 0}},
        {"ldsoft://x=5", {LinkAction::OpenWebGame, 5}},
        {"ldsoft://wid=5/", {LinkAction::OpenWebGame, 5}},
        {"ldsoft://GID=12", {LinkAction::OpenWebGame, 12}},
        {"ldsoft://a=1&b=2", {LinkAction::OpenWebGame, 2}},
        {"ldsoft://7", {LinkAction::Cancel, 0}}, // no "=": the whole link has no leading digits
        {"ldsoft://gid=99999999999", {LinkAction::Cancel, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseLink(c.url), c.expected) << c.url;
}

// Records what the main window was asked to do.
class CFakeTarget : public IHandOffTarget {
public:
    void BringToFront() override { calls.push_back("front"); }
    void OpenGame(int id) override { calls.push_back("game " + std::to_string(id)); }
    void OpenWebGame(int id) override { calls.push_back("web " + std::to_string(id)); }
    std::vector<std::string> calls;
};

// The id's four raw bytes in host order, which is the payload form the dispatchers read.
std::string Id(int32_t id) {
    return std::string(reinterpret_cast<const char*>(&id), sizeof id);
}

// Every link with the scheme returns true, so the page never loads it, even when it is cancelled
// for a bad id; only the valid ones reach the target.
TEST(CommandLine, LinkHandlerCancelsOurLinks) {
    CFakeTarget target;
    EXPECT_FALSE(HandleLink("https://portal.example/", target));
    EXPECT_TRUE(HandleLink("ldsoft://gid=12", target));
    EXPECT_TRUE(HandleLink("ldsoft://x=5", target));
    EXPECT_TRUE(HandleLink("ldsoft://gid=99999999999", target));
    EXPECT_EQ(target.calls, (std::vector<std::string>{"game 12", "web 5"}));
}

// Every code and payload returns 1. Codes 1 and 2 raise the window and then open the game, and
// code 4 opens a web game without raising it. The other codes shown, payloads that are not exactly
// four bytes, and the ids below 1 shown do nothing.
TEST(CommandLine, CopyDataDispatch) {
    struct Case {
        uint32_t code;
        std::string payload;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {1, Id(15), {"front", "game 15"}},
        {2, Id(16), {"front", "game 16"}},
        {3, Id(-1), {}}, // ids that name no game open nothing
        {1, Id(-1), {}},
        {1, Id(0), {}},
        {1, Id(INT_MIN), {}},
        {4, Id(-5), {}},
        {1, Id(INT_MAX), {"front", "game 2147483647"}},
        {1, Id(99999), {"front", "game 99999"}},
        {4, Id(7), {"web 7"}},
        {5, Id(9), {}},
        {0, Id(9), {}},
        {6, Id(9), {}},
        {kHandOffActivate, Id(9), {}}, // only the hand-off channel knows this one
        {1, Id(15) + Id(0), {}},       // byte count 8
        {1, "abc", {}},
        {1, "", {}},
    };
    for (const Case& c : cases) {
        CFakeTarget target;
        EXPECT_EQ(HandleCopyData(c.code, c.payload, target), 1) << c.code;
        EXPECT_EQ(target.calls, c.calls) << c.code << " with " << c.payload.size() << " bytes";
    }
}

// HandleHandOff also takes kHandOffActivate, whose payload is a startup id text passed to
// Activate; other codes go through the same dispatch as HandleCopyData, so code 0 does nothing.
TEST(CommandLine, ChannelAlsoActivatesForASecondStart) {
    struct CStartupTarget : CFakeTarget {
        void Activate(std::string_view startupId) override { calls.push_back("activate " + std::string(startupId)); }
    };
    CStartupTarget target;
    EXPECT_EQ(HandleHandOff(kHandOffActivate, "seat0_TIME123", target), 1);
    EXPECT_EQ(HandleHandOff(1, Id(15), target), 1);
    EXPECT_EQ(HandleHandOff(0, Id(15), target), 1);
    EXPECT_EQ(target.calls, (std::vector<std::string>{"activate seat0_TIME123", "front", "game 15"}));

    CFakeTarget plain; // without its own Activate, a second start just raises the window
    HandleHandOff(kHandOffActivate, "", plain);
    EXPECT_EQ(plain.calls, (std::vector<std::string>{"front"}));
}

} // namespace
} // namespace ld
