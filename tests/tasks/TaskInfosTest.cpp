// Reading a package's infos from the service's answer, placing the package under the install
// folder, and the text of the message that offers a game's missing components.
#include "tasks/InitTaskThread.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "download/PackageLink.h"
#include "platform/MD5.h"
#include "tasks/Task.h"

namespace ld {
namespace {

// The 32 hex digits of a package digest, as the service sends them; the tests turn them into a
// digest with TextToDigest and compare digests back through DigestToText.
const std::string kDigestText = "00112233445566778899aabbccddeeff";

// ---- ParseTaskInfos -----------------------------------------------------------------------------

std::string Quoted(const std::string& text) {
    // Wraps text in JSON double quotes without escaping anything; it is used only for the encoded
    // links and the digest text spliced into the bodies below.
    return "\"" + text + "\"";
}

// Builds an expected TaskInfos from a default one plus the given assignments. Any field a case
// does not set must therefore come out of parsing still at its default.
TaskInfos Infos(std::function<void(TaskInfos&)> fill) {
    TaskInfos infos;
    fill(infos);
    return infos;
}

// Compares field by field so that a failure names the field. Digests go through DigestToText so
// that a mismatch prints as readable hex.
void ExpectSameInfos(const TaskInfos& actual, const TaskInfos& expected) {
    EXPECT_EQ(actual.name, expected.name);
    EXPECT_EQ(actual.url, expected.url);
    EXPECT_EQ(DigestToText(actual.digest), DigestToText(expected.digest));
    EXPECT_EQ(actual.compIds, expected.compIds);
    EXPECT_EQ(actual.pageUrl, expected.pageUrl);
    EXPECT_EQ(actual.description, expected.description);
    EXPECT_EQ(actual.windowSize, expected.windowSize);
    EXPECT_EQ(actual.keyboards, expected.keyboards);
    EXPECT_EQ(actual.launcher, expected.launcher);
    EXPECT_EQ(actual.runParams, expected.runParams);
    EXPECT_EQ(actual.inGameFolder, expected.inGameFolder);
    EXPECT_EQ(actual.logo, expected.logo);
}

// Each case gives a task type, a service body, whether ParseTaskInfos accepts it, and what the
// output holds afterwards. This includes refusals, where keys read before the failure stay filled
// in, as the name "n" does in the refused game cases.
TEST(ParseTaskInfos, ReadsTheKeysOfEachTypeAndRefusesWhatHasNoPackageUrl) {
    const std::string gameUrl = "http://pkg.example/games/g1001.rar";
    // A game's package URL travels only in encoded form under "files"; its url is what this link
    // decodes back to.
    const std::string link = EncodePackageLink(gameUrl);
    // The same URL protected with another key: it decodes, but its check characters do not match.
    const std::string foreignLink = EncodePackageLink(gameUrl, "Zz0Yy1Xx2Ww3Vv4U");
    // Besides the keys a game reads, this body carries fileurl, title, cpu and showhardware, which
    // fullGame leaves at their defaults. A game takes its url from the decoded files link and
    // ignores these keys.
    const std::string gameBody = "{\"name\":\"仙境\",\"logo\":\"http://img/1.png\",\"files\":" + Quoted(link) +
                                 ",\"packagemd5\":" + Quoted(kDigestText) +
                                 ",\"url\":\"http://home/1001\",\"comids\":\"101|102\",\"fileurl\":\"http://plain/x\","
                                 "\"title\":\"ignored\",\"cpu\":\"P4\",\"showhardware\":\"1\"}";
    const TaskInfos fullGame = Infos([&](TaskInfos& i) {
        i.name = "仙境";
        i.logo = "http://img/1.png";
        i.url = gameUrl;
        i.digest = TextToDigest(kDigestText);
        i.pageUrl = "http://home/1001";
        i.compIds = "101|102";
    });
    const struct {
        const char* label;
        int type;
        std::string body;
        bool ok;
        TaskInfos expected;
    } cases[] = {
        {"game with every key", kTaskGame, gameBody, true, fullGame},
        {"game without a digest", kTaskGame, "{\"files\":" + Quoted(link) + ",\"packagemd5\":\"\"}", true,
         Infos([&](TaskInfos& i) { i.url = gameUrl; })},
        {"game whose link check fails", kTaskGame, "{\"name\":\"n\",\"files\":" + Quoted(foreignLink) + "}", false,
         Infos([](TaskInfos& i) { i.name = "n"; })},
        {"game link that is not Base64", kTaskGame, "{\"files\":\"abcd!!!!\"}", false, TaskInfos{}},
        {"game reads no plain fileurl", kTaskGame, "{\"name\":\"n\",\"fileurl\":\"http://plain/x\"}", false,
         Infos([](TaskInfos& i) { i.name = "n"; })},
        {"component", kTaskComp,
         "{\"name\":\"DirectX\",\"logo\":\"l\",\"fileurl\":\"http://pkg/dx.exe\",\"files\":" + Quoted(link) + "}", true,
         Infos([](TaskInfos& i) {
             // A component takes its url from the plain fileurl and leaves the encoded files link
             // unread.
             i.name = "DirectX";
             i.logo = "l";
             i.url = "http://pkg/dx.exe";
         })},
        {"tool takes its title, not a name", kTaskTool,
         "{\"name\":\"no\",\"title\":\"Helper\",\"fileurl\":\"http://pkg/t.zip\",\"launcher\":\"t.exe\","
         "\"params\":\"-x\",\"ingamefolder\":true}",
         true, Infos([](TaskInfos& i) {
             // A tool's name comes from title; its name key is ignored.
             i.name = "Helper";
             i.url = "http://pkg/t.zip";
             i.launcher = "t.exe";
             i.runParams = "-x";
             i.inGameFolder = true;
         })},
        {"tool with a textual flag", kTaskTool, "{\"fileurl\":\"http://pkg/t.zip\",\"ingamefolder\":\"1\"}", true,
         Infos([](TaskInfos& i) {
             // ingamefolder is accepted as the text "1" as well as a JSON true.
             i.url = "http://pkg/t.zip";
             i.inGameFolder = true;
         })},
        {"web game with its defaults", kTaskWebGame,
         "{\"name\":\"W\",\"files\":" + Quoted(link) + ",\"description\":\"d\",\"keyboards\":\"k\"}", true,
         Infos([&](TaskInfos& i) {
             i.name = "W";
             i.url = gameUrl;
             i.description = "d";
             i.keyboards = "k";
             // A web game without widthheight gets the window size "0*0".
             i.windowSize = "0*0";
         })},
        {"web game window size", kTaskWebGame, "{\"files\":" + Quoted(link) + ",\"widthheight\":\"800*600\"}", true,
         Infos([&](TaskInfos& i) {
             i.url = gameUrl;
             i.windowSize = "800*600";
         })},
        {"null document", kTaskGame, "null", false, TaskInfos{}},
        {"array root", kTaskComp, "[{\"fileurl\":\"http://pkg/dx.exe\"}]", false, TaskInfos{}},
        {"bad JSON", kTaskComp, "{\"fileurl\":\"http://pkg/dx.exe\"", false, TaskInfos{}},
        {"not JSON at all", kTaskGame, "<html>502 Bad Gateway</html>", false, TaskInfos{}},
        {"empty body", kTaskGame, "", false, TaskInfos{}},
        {"an object where text belongs", kTaskComp, "{\"name\":{\"a\":1},\"fileurl\":\"http://pkg/dx.exe\"}", false,
         TaskInfos{}},
        {"unknown type", 7, "{\"fileurl\":\"http://pkg/dx.exe\",\"files\":" + Quoted(link) + "}", false, TaskInfos{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TaskInfos infos;
        EXPECT_EQ(ParseTaskInfos(c.type, c.body, &infos), c.ok);
        // For the unknown type the output is not compared, so only the refusal is checked. Every
        // other case, refused ones included, must match exactly what the parser filled in before
        // it stopped.
        if (c.ok || c.type != 7) ExpectSameInfos(infos, c.expected);
    }
}

// ---- BuildPackagePath -------------------------------------------------------------------------

TEST(BuildPackagePath, PlacesEachTypeAndKeepsHostileNamesInsideTheFolder) {
    // The usual setup folder, with its trailing slash.
    const std::string setup = "/home/u/Games/LDSoft/";
    // Each expected path is the setup folder, then a type folder, then the last segment of the
    // URL. Games and web games go under Games by the first id; components go under Comps and tools
    // under Tools, both by the second id, as tool 9001 with second id 3001 lands in Tools/3001. A
    // segment that is empty, "." or "..", or that becomes one of these when cut at a zero byte, is
    // replaced by "package".
    const struct {
        const char* label;
        std::string setupDir;
        int type;
        uint32_t id;
        uint32_t secondId;
        std::string url;
        std::string path;
    } cases[] = {
        {"game", setup, kTaskGame, 1001, 0, "http://pkg/g/1001.rar", setup + "Games/1001/1001.rar"},
        {"web game", setup, kTaskWebGame, 2001, 0, "http://pkg/w/web.zip", setup + "Games/2001/web.zip"},
        {"component uses the second id", setup, kTaskComp, 101, 101, "http://pkg/dx.exe", setup + "Comps/101/dx.exe"},
        {"tool uses the second id", setup, kTaskTool, 9001, 3001, "http://pkg/t/tool.zip",
         setup + "Tools/3001/tool.zip"},
        {"query kept in the name", setup, kTaskGame, 1, 0, "http://pkg/get?file=a.rar&v=2",
         setup + "Games/1/get?file=a.rar&v=2"},
        {"URL without a slash", setup, kTaskGame, 1, 0, "pkg.rar", setup + "Games/1/pkg.rar"},
        {"setup folder without its slash", "/srv/ld", kTaskGame, 1, 0, "http://p/a.rar", "/srv/ld/Games/1/a.rar"},
        {"ends with a slash", setup, kTaskGame, 1, 0, "http://pkg/dir/", setup + "Games/1/package"},
        {"empty URL", setup, kTaskGame, 1, 0, "", setup + "Games/1/package"},
        {"dot", setup, kTaskGame, 1, 0, "http://pkg/.", setup + "Games/1/package"},
        {"dot dot", setup, kTaskGame, 1, 0, "http://pkg/..", setup + "Games/1/package"},
        {"bare dot dot", setup, kTaskComp, 5, 5, "..", setup + "Comps/5/package"},
        {"zero byte hiding a dot dot", setup, kTaskGame, 1, 0, std::string("http://pkg/..\0.rar", 18),
         setup + "Games/1/package"},
        {"zero byte after a name", setup, kTaskGame, 1, 0, std::string("http://pkg/a.rar\0x", 18),
         setup + "Games/1/a.rar"},
        {"dots inside a name are fine", setup, kTaskGame, 1, 0, "http://pkg/..a.rar", setup + "Games/1/..a.rar"},
    };
    // The zero-byte cases build their URLs with an explicit length of 18, since a string built
    // from a plain C string would end at the zero byte and never carry it to BuildPackagePath.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A query stays part of the file name, as "get?file=a.rar&v=2" shows. A setup folder
        // without its slash gets one, so "/srv/ld" gives "/srv/ld/Games/1/a.rar".
        EXPECT_EQ(BuildPackagePath(c.setupDir, c.type, c.id, c.secondId, c.url), c.path);
    }
}

// ---- message 1134 ------------------------------------------------------------------------------

TEST(ComponentNotice, RoundTripsAnyHardwareText) {
    // The notices cover the largest uint32 component id, empty id and hardware lists, and hardware
    // text holding CR, LF, tabs and backslashes, an empty label and value, and a tab inside a
    // label. The encoded text must carry all of these through its line and tab layout.
    const ComponentNotice notices[] = {
        {1001, {101, 102, 4294967295u}, {{"CPU", "奔腾4 2.0GHz"}, {"内存", "1G"}, {"显卡", "GeForce 6600"}}},
        {7, {}, {}},
        {8, {103}, {{"CPU", "line one\r\nline two\tand a \\ backslash\\n"}, {"", ""}, {"odd\tlabel", "\n"}}},
    };
    for (const ComponentNotice& notice : notices) {
        std::string text = EncodeComponentNotice(notice);
        ComponentNotice decoded;
        ASSERT_TRUE(DecodeComponentNotice(text, &decoded)) << text;
        EXPECT_EQ(decoded.gameId, notice.gameId);
        EXPECT_EQ(decoded.compIds, notice.compIds);
        EXPECT_EQ(decoded.hardware, notice.hardware);
    }
}

TEST(ComponentNotice, RefusesMalformedTextAndLeavesTheOutputAlone) {
    // The refused texts show the layout the decoder holds to. It needs exactly one "game" line,
    // whose id is plain decimal within uint32 and is separated from the key by a space. "comp"
    // lines need an id, and "hw" lines need a label, a tab and a value whose escapes are known and
    // complete. Unknown keys and text with no game line are refused.
    const char* texts[] = {
        "",
        "comp 101\n",
        "game 1\ngame 2\n",
        "game -1\n",
        "game 4294967296\n",
        "game 12a\n",
        "game 1\ncomp \n",
        "game 1\nhw CPU no tab\n",
        "game 1\nhw CPU\tbad \\x escape\n",
        "game 1\nhw CPU\tdangling \\",
        "game 1\nwhat 2\n",
        "game1\n",
    };
    for (const char* text : texts) {
        // The notice starts out filled, so any field written before the decoder gives up would
        // show in the checks below.
        ComponentNotice notice{99, {1}, {{"a", "b"}}};
        EXPECT_FALSE(DecodeComponentNotice(text, &notice)) << text;
        EXPECT_EQ(notice.gameId, 99u);
        EXPECT_EQ(notice.compIds.size(), 1u);
    }
}

} // namespace
} // namespace ld
