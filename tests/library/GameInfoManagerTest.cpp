// The game version library: loading the catalogue, lookups, program identification, and the
// update check against a fault server and against the real local platform.
#include "library/GameInfoManager.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tinyxml2.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <future>
#include <optional>
#include <thread>

#include "app/Log.h"
#include "app/ServiceTable.h"
#include "platform/FileUtil.h"
#include "platform/MD5.h"
#include "platform/Paths.h"
#include "support/FaultServer.h"
#include "support/TempDir.h"
#include "tools/PlatformFixture.h"

namespace ld {
namespace {

// Wraps the given elements in an XML declaration and a MANAGER root. The root gets ` version="1"`
// unless other attributes are passed, and passing "" gives a root with no version at all, as the
// "local without version" case below needs.
std::string Catalogue(const std::string& elements, const std::string& rootAttributes = " version=\"1\"") {
    return "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\" ?>\n<MANAGER" + rootAttributes + ">\n" +
           elements + "</MANAGER>\n";
}

// Builds one self-closing GAME line. For example, Game(5, "name=\"x\"") gives `  <GAME gid="5"
// name="x"/>`, and Game(60) leaves every attribute but the gid missing.
std::string Game(int gid, const std::string& more = "") {
    return "  <GAME gid=\"" + std::to_string(gid) + "\" " + more + "/>\n";
}

// Lists the names in a folder, sorted so the result can be compared with a fixed vector. Names
// starting with a dot are skipped, and a folder that cannot be opened gives an empty list.
std::vector<std::string> FolderNames(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class GameInfoManagerTest : public ::testing::Test {
protected:
    // Every manager in these tests reads its catalogue from this one file in the test's temporary
    // folder.
    std::string Path() const { return m_dir / "ldccGameInfo.xml"; }
    // Only the catalogue path and the update address are set here; the other two options stay
    // default, and tests that need the load or wait hooks set them on the returned value.
    CGameInfoManager::Options Options(const std::string& updateUrl = "") const { return {Path(), updateUrl, {}, {}}; }

    ldtest::CTempDir m_dir;
};

// Each case's text goes into both launchersize and osint of its own GAME, with gids 1 to 10 in
// table order. A missing case writes neither attribute, so the item must fall back to 0.
TEST_F(GameInfoManagerTest, ReadsEveryAttributeWithAtoiSemantics) {
    struct Case {
        const char* text; // nullptr: attribute missing
        int expected;
    };
    const Case cases[] = {
        {"4096", 4096},           {"12abc", 12}, {"  7", 7}, {"-5", -5}, {"+9", 9}, {"abc", 0}, {"", 0}, {nullptr, 0},
        {"99999999999", INT_MAX}, {"0x10", 0}};
    std::string elements;
    int gid = 1;
    for (const Case& c : cases) {
        // `number` is either `="text"` or empty; when it is empty, `more` is "" too, so the
        // element has only its gid.
        std::string number = c.text ? std::string("=\"") + c.text + "\"" : "";
        elements += Game(gid++, c.text ? "launchersize" + number + " osint" + number : "");
    }
    // Any element name counts, and the root's name does not matter either.
    elements += "  <anything gid=\"100\" name=\"\xE6\xB8\xB8\xE6\x88\x8F &amp; co\" launcher=\"bin\\game.exe\" "
                "launchersize=\"1\" md5=\"ABCDEF\" osint=\"3\" components=\"101,102\" gamescan=\"[R]x\" />\n";
    // The root here is named "games" and carries version 2, to show that neither the root name nor
    // the element names are checked by the load.
    ldtest::WriteFile(Path(), "<?xml version=\"1.0\"?>\n<games version=\"2\">\n" + elements + "</games>\n");

    CGameInfoManager manager(Options());
    ASSERT_TRUE(manager.LoadCatalogue()) << manager.LastError();
    gid = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(missing)");
        GameInfoItem item = manager.GetGameInfo(gid++);
        EXPECT_EQ(item.launchersize, c.expected);
        EXPECT_EQ(item.osint, c.expected);
        EXPECT_EQ(item.name, "");
        EXPECT_EQ(item.md5, "");
    }
    // The last element is named "anything" and is still loaded with every field. Its name comes
    // back with `&amp;` decoded to `&`, and the backslash in the launcher is kept as written.
    GameInfoItem item = manager.GetGameInfo(100);
    EXPECT_EQ(item.gid, 100);
    EXPECT_EQ(item.name, "\xE6\xB8\xB8\xE6\x88\x8F & co");
    EXPECT_EQ(item.launcher, "bin\\game.exe");
    EXPECT_EQ(item.md5, "ABCDEF");
    EXPECT_EQ(item.osint, 3);
    EXPECT_EQ(item.components, "101,102");
    EXPECT_EQ(item.gamescan, "[R]x");
    // Ten cases plus the "anything" element give 11 entries.
    EXPECT_EQ(manager.EntryCount(), static_cast<int>(std::size(cases)) + 1);
}

// Elements are read in order: gid 5, gid 6, then gid 5 again, and then one with no gid makes
// LoadCatalogue return false. What was read before that element stays loaded, but gid 7, which
// comes after it, is never reached.
TEST_F(GameInfoManagerTest, ElementWithoutGidStopsTheLoadAndLaterDuplicatesWin) {
    ldtest::WriteFile(Path(), Catalogue(Game(5, "name=\"first\" md5=\"aa\" launcher=\"a.exe\"") +
                                        Game(6, "name=\"b\"") + Game(5, "name=\"second\" launcher=\"b.exe\"") +
                                        "  <GAME name=\"no id\" />\n" + Game(7, "name=\"after\"")));
    CGameInfoManager manager(Options());
    EXPECT_FALSE(manager.LoadCatalogue());
    EXPECT_EQ(manager.LastError(), "get node attribute error");
    GameInfoItem five = manager.GetGameInfo(5);
    EXPECT_EQ(five.name, "second");
    EXPECT_EQ(five.launcher, "b.exe");
    EXPECT_EQ(five.md5, ""); // the second element's fields replace all of the first's
    EXPECT_EQ(manager.GetGameInfo(6).name, "b");
    EXPECT_EQ(manager.GetGameInfo(7).gid, 0);
    // EntryCount counts each element read, not each distinct gid: 5, 6 and 5 again give 3.
    EXPECT_EQ(manager.EntryCount(), 3);
}

// "abc" reads as 0. All five gids fall outside the usable range (0, a negative, and two at or
// above 16777216), so they are skipped without growing the table, and only gid 9 is counted.
TEST_F(GameInfoManagerTest, IdsWithoutASlotAreSkipped) {
    std::string elements;
    for (const char* gid : {"0", "-3", "abc", "16777216", "2147483647"})
        elements += std::string("  <GAME gid=\"") + gid + "\" name=\"bad\" />\n";
    ldtest::WriteFile(Path(), Catalogue(elements + Game(9, "name=\"good\"")));
    CGameInfoManager manager(Options());
    EXPECT_TRUE(manager.LoadCatalogue());
    EXPECT_EQ(manager.GetGameInfo(9).name, "good");
    EXPECT_EQ(manager.EntryCount(), 1);
    EXPECT_EQ(manager.TableSize(), CGameInfoManager::kInitialTableSize);
}

TEST_F(GameInfoManagerTest, TableGrowsOnDemandByAtLeast201Slots) {
    struct Case {
        std::vector<int> gids;
        int tableSize;
    };
    // The table grows by max(gid - size + 1, 201) slots: exactly to the gid when that is far, by
    // 201 slots when it is near.
    const Case cases[] = {{{1, 2000}, 2001},    {{2500}, 2501},       {{2500, 2800}, 2801},
                          {{2500, 2600}, 2702}, {{2500, 2501}, 2702}, {{5000}, 5001}};
    // Traced for {2500, 2600}: the first gid grows the table to 2501. Then 2600 - 2501 + 1 = 100
    // is less than 201, so the table grows by 201 to 2702. For {2500, 2800}, 300 slots are needed,
    // so the table ends at 2801.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gids.back());
        std::string elements;
        for (int gid : c.gids)
            elements += Game(gid, "name=\"g" + std::to_string(gid) + "\"");
        ldtest::WriteFile(Path(), Catalogue(elements));
        CGameInfoManager manager(Options());
        EXPECT_EQ(manager.GetGameInfo(1).gid, 0); // nothing before the first load
        ASSERT_TRUE(manager.LoadCatalogue());
        EXPECT_EQ(manager.TableSize(), c.tableSize);
        for (int gid : c.gids)
            EXPECT_EQ(manager.GetGameInfo(gid).name, "g" + std::to_string(gid));
        // Slot tableSize itself is already out of range, so the valid gids run from 1 to tableSize
        // - 1, and anything outside gives an empty item.
        for (int gid : {0, -1, c.tableSize, c.tableSize + 1, INT_MAX})
            EXPECT_EQ(manager.GetGameInfo(gid).gid, 0);
    }
}

// The four texts are garbage, an empty file, a declaration without a root, and an unclosed
// element. All four fail with the same message and are moved to path + ".bad".
TEST_F(GameInfoManagerTest, UnreadableCatalogueIsKeptAsideNotLost) {
    const char* damaged[] = {"not xml <", "", "<?xml version=\"1.0\"?>\n", "<MANAGER><GAME gid=\"1\"></MANAGER>"};
    for (const char* text : damaged) {
        SCOPED_TRACE(text);
        // Each case gets its own folder, so the ".bad" left by the case before does not push this
        // one's copy to a numbered name.
        ldtest::CTempDir dir;
        const std::string path = dir / "ldccGameInfo.xml";
        ldtest::WriteFile(path, text);
        CGameInfoManager manager({path, "", {}, {}});
        EXPECT_FALSE(manager.LoadCatalogue());
        EXPECT_EQ(manager.LastError(), "get node attribute error");
        EXPECT_EQ(manager.EntryCount(), 0);
        EXPECT_FALSE(FileExists(path));
        // The load moves the damaged file aside rather than deleting it, so the catalogue path is
        // empty afterwards.
        EXPECT_EQ(ldtest::ReadFile(path + ".bad"), text);
        // A second damaged file does not replace the first one kept aside.
        ldtest::WriteFile(path, "again <");
        EXPECT_FALSE(manager.LoadCatalogue());
        EXPECT_EQ(ldtest::ReadFile(path + ".bad"), text);
        EXPECT_EQ(ldtest::ReadFile(path + ".bad.1"), "again <");
    }
    std::string log;
    // The two messages must appear in today's daily log under the client data folder, named by
    // DailyLogName for the current time.
    ASSERT_TRUE(ReadWholeFile(ClientDataDir() + "Log/" + logdetail::DailyLogName(time(nullptr)), log));
    EXPECT_NE(log.find("ldccGameInfo.xml does not parse"), std::string::npos);
    EXPECT_NE(log.find("; kept it as "), std::string::npos);

    // A missing file is simply an empty catalogue; nothing is made up in its place.
    CGameInfoManager manager(Options());
    // Here no file exists at all: the load fails, and the folder stays empty, with no ".bad" and
    // no placeholder file created.
    EXPECT_FALSE(manager.LoadCatalogue());
    EXPECT_EQ(FolderNames(m_dir.Path()), std::vector<std::string>{});
}

// Candidates must match the file size first and the MD5 digest second. Gid 10 has the right digest
// but size + 1, and gid 20 has the right size but another digest. Gids 30, 40 and 2600 all match,
// and 30 wins even though 2600 comes before it in the file, so the scan goes by gid, not by file
// order.
TEST_F(GameInfoManagerTest, IdentifyExeMatchesSizeThenDigestInGidOrder) {
    std::string program;
    for (int i = 0; i < 5000; ++i)
        program += "program line " + std::to_string(i) + "\n";
    const std::string digest = GetStringMD5(program);
    // Gid 30 holds the digest in upper case, so the digest compare must ignore case for 30 to be
    // found.
    std::string upper = digest;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string size = std::to_string(program.size());
    ldtest::WriteFile(Path(), Catalogue(Game(10, "launchersize=\"" + std::to_string(program.size() + 1) + "\" md5=\"" +
                                                     digest + "\"") +
                                        Game(20, "launchersize=\"" + size + "\" md5=\"" + GetStringMD5("x") + "\"") +
                                        Game(2600, "launchersize=\"" + size + "\" md5=\"" + digest + "\"") +
                                        Game(30, "launchersize=\"" + size + "\" md5=\"" + upper + "\"") +
                                        Game(40, "launchersize=\"" + size + "\" md5=\"" + digest + "\"") + Game(60)));
    ldtest::WriteFile(m_dir / "game.exe", program);
    // This file has the same size as game.exe, so it passes the size filter and must be rejected
    // by its digest.
    ldtest::WriteFile(m_dir / "other.exe", std::string(program.size(), 'x'));
    ldtest::WriteFile(m_dir / "empty.exe", "");

    CGameInfoManager manager(Options());
    ASSERT_TRUE(manager.LoadCatalogue());
    EXPECT_EQ(manager.IdentifyExe(m_dir / "game.exe"), 30);
    EXPECT_EQ(manager.IdentifyExe(m_dir / "other.exe"), 0);
    EXPECT_EQ(manager.IdentifyExe(m_dir / "empty.exe"), 0); // gid 60 has size 0 but no digest
    EXPECT_EQ(manager.IdentifyExe(m_dir / "missing.exe"), 0);
    // A folder path, like a missing file, gives 0 rather than a failure.
    EXPECT_EQ(manager.IdentifyExe(m_dir.Path()), 0);
    // The lock is free again for every other thread.
    auto lookup = std::async(std::launch::async, [&] { return manager.GetGameInfo(40).gid; });
    // The ten-second limit turns a lock left held by IdentifyExe into a test failure instead of a
    // hang.
    ASSERT_EQ(lookup.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(lookup.get(), 40);
}

TEST_F(GameInfoManagerTest, IdentifyExeHashesProgramsOfManyBlocks) {
    // Programs are read in 1 MiB blocks: exactly one block, a block and a bit, several and a half.
    const size_t sizes[] = {1 << 20, (1 << 20) + 1, (5 << 19) + 123};
    std::string elements;
    int gid = 1;
    for (size_t size : sizes) {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
        ldtest::WriteFile(m_dir / ("p" + std::to_string(gid)), bytes);
        elements += Game(gid++, "launchersize=\"" + std::to_string(size) + "\" md5=\"" + GetStringMD5(bytes) + "\"");
    }
    ldtest::WriteFile(Path(), Catalogue(elements));
    CGameInfoManager manager(Options());
    ASSERT_TRUE(manager.LoadCatalogue());
    for (gid = 1; gid <= static_cast<int>(std::size(sizes)); ++gid)
        EXPECT_EQ(manager.IdentifyExe(m_dir / ("p" + std::to_string(gid))), gid);
}

// Two catalogues of 3000 games, A and B. In each, a game's name is its version letter followed by
// its gid, and its launcher is the letter alone.
TEST_F(GameInfoManagerTest, LookupsDuringReloadsAlwaysSeeAWholeCatalogue) {
    constexpr int kGames = 3000;
    std::string versions[2];
    for (int v = 0; v < 2; ++v) {
        std::string elements;
        const std::string tag(1, static_cast<char>('A' + v));
        for (int gid = 1; gid <= kGames; ++gid)
            elements += Game(gid, "name=\"" + tag + std::to_string(gid) + "\" launcher=\"" + tag + "\"");
        versions[v] = Catalogue(elements);
    }
    ASSERT_TRUE(WriteFileAtomic(Path(), versions[0]));
    CGameInfoManager manager(Options());
    ASSERT_TRUE(manager.LoadCatalogue());

    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::atomic<int64_t> lookups{0};
    auto reader = [&](int seed) {
        // Each reader walks the gids from its seed, going round from 3000 back to 1, until told to
        // stop.
        for (int gid = seed; !stop; gid = gid % kGames + 1, ++lookups) {
            GameInfoItem item = manager.GetGameInfo(gid);
            // An item is whole only if its gid is right and its name and launcher come from the
            // same version. A mix of A and B, or an empty item met during a reload, counts as bad.
            if (item.gid != gid || item.launcher.size() != 1 || item.name != item.launcher + std::to_string(gid)) ++bad;
        }
    };
    std::thread first(reader, 1), second(reader, kGames / 2);
    // The rounds alternate: odd rounds write B and even rounds write A, so round 20 leaves A
    // loaded, which the last check below relies on.
    for (int round = 1; round <= 20; ++round) {
        ASSERT_TRUE(WriteFileAtomic(Path(), versions[round % 2]));
        ASSERT_TRUE(manager.LoadCatalogue());
    }
    stop = true;
    first.join();
    second.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(lookups.load(), 0);
    EXPECT_EQ(manager.GetGameInfo(kGames).name, "A" + std::to_string(kGames));
}

// Stop waits for a load that is under way, and a stopped manager starts (and loads) again.
TEST_F(GameInfoManagerTest, StopJoinsItsLoadAndAStoppedManagerStartsAgain) {
    ASSERT_TRUE(WriteFileAtomic(Path(), Catalogue(Game(5, "name=\"five\""))));
    std::atomic<int> loads{0};
    std::atomic<int> loading{0};
    std::atomic<bool> stopping{false};
    std::atomic<bool> release{false};
    CGameInfoManager::Options options = Options();
    // The hook counts a load as running while it waits for `release`, so a load that outlives Stop
    // shows up as `loading` above zero.
    options.afterLoad = [&] {
        ++loading;
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++loads;
        --loading;
    };
    // Lets the first load end only once Stop has been called.
    std::thread releaser([&] {
        while (!stopping.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        release.store(true);
    });
    CGameInfoManager manager(options);
    // Start begins a load that blocks in the hook. The releaser lets it finish only after
    // `stopping` is set, so Stop is entered while the load is still under way.
    ASSERT_TRUE(manager.Start());
    stopping.store(true);
    // Stop has to wait for that load to end, which is why `loading` must be back at 0 when it
    // returns.
    manager.Stop();
    EXPECT_EQ(loading.load(), 0) << "a load still ran after Stop";
    EXPECT_FALSE(manager.IsStarted());
    releaser.join();

    const int before = loads.load();
    // The same manager must be able to start again after Stop and run exactly one new load.
    ASSERT_TRUE(manager.Start());
    EXPECT_TRUE(manager.IsStarted());
    // WaitForLoads blocks until the load begun by this start has run its hook.
    manager.WaitForLoads();
    EXPECT_EQ(loads.load(), before + 1) << "the second start loaded nothing";
    EXPECT_EQ(manager.GetGameInfo(5).name, "five");
    manager.Stop();
}

// The process-wide instance takes its catalogue path from the client data folder and its update
// address from the service table's "GetVerLibIF" entry.
TEST_F(GameInfoManagerTest, ProcessWideInstanceUsesTheServiceTablesPath) {
    CGameInfoManager& instance = CGameInfoManager::Instance();
    const std::string path = ClientDataDir() + "Data/ldccGameInfo.xml";
    EXPECT_EQ(instance.CataloguePath(), path);
    EXPECT_EQ(instance.UpdateUrl(), CServiceTable::Instance().Get("GetVerLibIF"));
    ldtest::WriteFile(path, Catalogue(Game(12, "name=\"twelve\"")));
    EXPECT_TRUE(instance.LoadCatalogue());
    EXPECT_EQ(instance.GetGameInfo(12).name, "twelve");
    // Without its file the process-wide catalogue is empty again for the tests that follow.
    std::remove(path.c_str());
    EXPECT_FALSE(instance.LoadCatalogue());
    EXPECT_EQ(instance.GetGameInfo(12).gid, 0);
}

// The update check against a server that can be told to misbehave.
class CatalogueUpdateTest : public GameInfoManagerTest {
protected:
    // Every test here can download a version 3 catalogue holding only game 77 from "/new.xml".
    void SetUp() override {
        m_newCatalogue = Catalogue(Game(77, "name=\"new game\""), " version=\"3\"");
        m_server.AddFile("/new.xml", m_newCatalogue);
    }
    std::string VersionUrl() const { return m_server.Url("/getgamelib"); }
    // Both arguments are raw JSON, so callers quote strings themselves. For example,
    // Reply("\"3\"", ...) sends the version as a string, while Reply("3", ...) sends a number,
    // which the check rejects.
    std::string Reply(const std::string& lastversion, const std::string& url) const {
        return "{\"lastversion\":" + lastversion + ",\"url\":" + url + "}";
    }
    std::string FileUrl() const { return "\"" + m_server.Url("/new.xml") + "\""; }
    // Counts the logged requests whose path matches exactly.
    int RequestsFor(const std::string& path) const {
        int count = 0;
        for (const auto& request : m_server.Requests())
            count += request.path == path;
        return count;
    }

    ldtest::CFaultServer m_server;
    std::string m_newCatalogue;
};

TEST_F(CatalogueUpdateTest, VersionCheckDecidesWhetherToDownload) {
    struct Case {
        const char* name;
        std::string reply;
        std::optional<std::string> local; // nullopt: no local file
        ECatalogueCheck check;
        std::string error; // expected last error ("" for none)
    };
    // The local catalogue holds version 2. A reply of "3" asks for a download, "2" means up to
    // date, and "1" is an error because the local copy is newer.
    const std::string path = Path();
    const std::string older = Catalogue(Game(1, "name=\"old\""), " version=\"2\"");
    const Case cases[] = {
        {"no local file", Reply("\"3\"", FileUrl()), std::nullopt, ECatalogueCheck::kDownloadNeeded, ""},
        {"local without version", Reply("\"1\"", FileUrl()), Catalogue(Game(1), ""), ECatalogueCheck::kDownloadNeeded,
         ""},
        {"older local", Reply("\"3\"", FileUrl()), older, ECatalogueCheck::kDownloadNeeded, ""},
        {"same version", Reply("\"2\"", FileUrl()), older, ECatalogueCheck::kUpToDate, ""},
        {"newer local", Reply("\"1\"", FileUrl()), older, ECatalogueCheck::kError,
         "old version is higher to new version\r\n xmlfile=" + path},
        {"number, not string", Reply("3", FileUrl()), older, ECatalogueCheck::kError,
         "get lastversion error,URL:" + VersionUrl()},
        {"version 0", Reply("\"0\"", FileUrl()), std::nullopt, ECatalogueCheck::kError,
         "get lastversion error,URL:" + VersionUrl()},
        {"version text", Reply("\"new\"", FileUrl()), std::nullopt, ECatalogueCheck::kError,
         "get lastversion error,URL:" + VersionUrl()},
        {"url null", Reply("\"3\"", "\"null\""), std::nullopt, ECatalogueCheck::kError,
         "get new xml url error,URL:" + VersionUrl()},
        {"url missing", "{\"lastversion\":\"3\"}", std::nullopt, ECatalogueCheck::kError,
         "get new xml url error,URL:" + VersionUrl()},
        {"array", "[1,2]", std::nullopt, ECatalogueCheck::kError, "get lastversion error,URL:" + VersionUrl()},
        {"not json", "<html>busy</html>", std::nullopt, ECatalogueCheck::kError, "json.Reader.parse error"},
        {"damaged local", Reply("\"3\"", FileUrl()), std::string("<MANAGER version=\"9\">"),
         ECatalogueCheck::kDownloadNeeded, "load file error:" + path},
        {"local without root", Reply("\"3\"", FileUrl()), std::string("<?xml version=\"1.0\"?>"),
         ECatalogueCheck::kDownloadNeeded, "load xml root node error:" + path},
    };
    // Each case starts from a clean folder and a fresh manager, so no case's file, ".bad" or
    // ".last" copy affects the next one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(path.c_str());
        std::remove((path + ".bad").c_str());
        std::remove((path + ".last").c_str()); // the damaged cases have no copy to fall back on
        if (c.local) ldtest::WriteFile(path, *c.local);
        m_server.AddFile("/getgamelib", c.reply);
        m_server.ClearLog();
        // Each case uses a new manager, so LastError holds only this case's error.
        CGameInfoManager manager(Options(VersionUrl()));
        CatalogueUpdateResult result = manager.UpdateOnce();
        EXPECT_EQ(result.check.check, c.check);
        EXPECT_EQ(manager.LastError(), c.error);
        // The new catalogue is requested once exactly when the check asks for a download. Such an
        // update must also load that file completely, and every other outcome must do neither.
        const bool download = c.check == ECatalogueCheck::kDownloadNeeded;
        EXPECT_EQ(RequestsFor("/new.xml"), download ? 1 : 0);
        EXPECT_EQ(result.downloaded, download);
        EXPECT_EQ(result.loaded && result.complete, download);
        // In the two damaged-local cases, the check still asks for a download while LastError
        // keeps the load error.
        if (download) {
            EXPECT_EQ(ldtest::ReadFile(path), m_newCatalogue);
            EXPECT_EQ(manager.GetGameInfo(77).name, "new game");
        } else if (c.local) {
            EXPECT_EQ(ldtest::ReadFile(path), *c.local); // never replaced
        }
        // A damaged local file is not lost when the new one takes its place.
        if (c.error.starts_with("load ")) {
            EXPECT_EQ(ldtest::ReadFile(path + ".bad"), *c.local);
        }
    }
    // A 503 on the version address is reported as a download error. That message ends with "\n",
    // unlike the "\r\n" of the version message above.
    m_server.SetFault("/getgamelib", {.status = 503});
    CGameInfoManager manager(Options(VersionUrl()));
    EXPECT_EQ(manager.CheckVersion().check, ECatalogueCheck::kError);
    EXPECT_EQ(manager.LastError(), "Download error,URL:" + VersionUrl() + "\n");
}

// Each bad download must return false, keep the local file byte for byte, and leave no temporary
// file or ".bad" copy in the folder.
TEST_F(CatalogueUpdateTest, OnlyACatalogueThatParsesReplacesTheLocalFile) {
    const std::string local = Catalogue(Game(1, "name=\"old\""), " version=\"2\"");
    struct Case {
        const char* name;
        std::string body;
        ldtest::CFault fault;
        std::string error;
    };
    const std::string url = m_server.Url("/new.xml");
    const Case cases[] = {
        {"garbage", "<html><body>oops", {}, "downloaded catalogue does not parse"},
        {"no root", "<?xml version=\"1.0\"?>\n", {}, "downloaded catalogue has no root element,URL:" + url},
        {"not found", m_newCatalogue, {.status = 404}, "Download error,URL:" + url},
        {"cut short", m_newCatalogue, {.cutAfter = 40}, "Download error,URL:" + url},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ldtest::WriteFile(Path(), local);
        m_server.AddFile("/new.xml", c.body);
        m_server.ClearFaults();
        m_server.SetFault("/new.xml", c.fault);
        CGameInfoManager manager(Options(VersionUrl()));
        EXPECT_FALSE(manager.DownloadCatalogue(url));
        // rfind at position 0 tests that LastError starts with the expected text, so text added
        // after it does not fail the case.
        EXPECT_EQ(manager.LastError().rfind(c.error, 0), 0u) << manager.LastError();
        EXPECT_EQ(ldtest::ReadFile(Path()), local);
        EXPECT_EQ(FolderNames(m_dir.Path()), std::vector<std::string>{"ldccGameInfo.xml"});
    }
    m_server.ClearFaults();
    m_server.AddFile("/new.xml", m_newCatalogue);
    // The target's folder does not exist. The download fails with the system error text, and the
    // folder is not created.
    const std::string nowhere = m_dir / "missing/ldccGameInfo.xml";
    CGameInfoManager manager({nowhere, VersionUrl(), {}, {}});
    EXPECT_FALSE(manager.DownloadCatalogue(url));
    EXPECT_EQ(manager.LastError(), "Create file error :" + nowhere + "\r\n error:No such file or directory");
}

// A download keeps the catalogue it replaces; a damaged catalogue is kept aside and that copy
// serves the lookups until the next download.
TEST_F(CatalogueUpdateTest, ADamagedCatalogueFallsBackOnTheOneTheLastDownloadReplaced) {
    const std::string older = Catalogue(Game(1, "name=\"old\""), " version=\"2\"");
    ldtest::WriteFile(Path(), older);
    m_server.AddFile("/getgamelib", Reply("\"3\"", FileUrl()));
    {
        CGameInfoManager manager(Options(VersionUrl()));
        ASSERT_TRUE(manager.UpdateOnce().downloaded);
        // The version 2 file replaced by the download is kept at LastGoodPath, and a good download
        // raises no notice.
        EXPECT_EQ(ldtest::ReadFile(CbaseManager::LastGoodPath(Path())), older);
        EXPECT_TRUE(manager.TakeNotices().empty());
    }
    for (const char* damaged : {"<MANAGER version=\"3\"><game gid=", "", "\x7f\x45\x4c\x46"}) {
        SCOPED_TRACE(damaged);
        // Removing the previous round's ".bad" keeps `keptAs` at the plain ".bad" name instead of
        // a numbered one.
        std::remove((Path() + ".bad").c_str());
        ldtest::WriteFile(Path(), damaged);
        CGameInfoManager manager(Options(VersionUrl()));
        // The load succeeds because the ".last" copy is put back at the catalogue path. The
        // damaged text goes to ".bad", and game 1 reads "old" from the restored copy.
        EXPECT_TRUE(manager.LoadCatalogue());
        EXPECT_EQ(manager.GetGameInfo(1).name, "old");
        EXPECT_EQ(ldtest::ReadFile(Path()), older);
        EXPECT_EQ(ldtest::ReadFile(Path() + ".bad"), damaged);
        // Each restore raises exactly one notice, naming the catalogue, where the damaged text was
        // kept, and the copy it was restored from.
        std::vector<CStoreNotice> notices = manager.TakeNotices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].path, Path());
        EXPECT_EQ(notices[0].keptAs, Path() + ".bad");
        EXPECT_EQ(notices[0].restoredFrom, Path() + ".last");
    }

    // Met by the version check, the copy put back is what the check compares with.
    std::remove((Path() + ".bad").c_str());
    ldtest::WriteFile(Path(), "<MANAGER");
    CGameInfoManager manager(Options(VersionUrl()));
    // The check reads the restored version 2 copy, not the damaged text, and raises the same
    // single notice.
    CatalogueCheckResult check = manager.CheckVersion();
    EXPECT_TRUE(check.localExists);
    EXPECT_EQ(check.localVersion, 2);
    EXPECT_EQ(manager.TakeNotices().size(), 1u);
}

// The sequence expected is: the start's load, a check that downloads and loads version 3, then two
// more checks that find it up to date. The third wait ends the thread, which makes three version
// requests and one download.
TEST_F(CatalogueUpdateTest, UpdateThreadChecksAtStartAndEveryTwoHoursUntilStopped) {
    m_server.AddFile("/getgamelib", Reply("\"3\"", FileUrl()));
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int64_t> waits;
    int loads = 0;
    CGameInfoManager::Options options = Options(VersionUrl());
    // Two intervals pass at once; at the third wait the stop event is "signalled".
    options.waitForStop = [&](int64_t ms) {
        std::lock_guard<std::mutex> hold(lock);
        waits.push_back(ms);
        changed.notify_all();
        return waits.size() == 3;
    };
    options.afterLoad = [&] {
        std::lock_guard<std::mutex> hold(lock);
        ++loads;
        changed.notify_all();
    };
    CGameInfoManager manager(options);
    ASSERT_TRUE(manager.Start());
    // A second Start while the thread runs returns true and does not begin another thread.
    EXPECT_TRUE(manager.Start()); // a second start changes nothing
    {
        std::unique_lock<std::mutex> hold(lock);
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(30), [&] { return waits.size() == 3; }));
    }
    manager.Stop();
    // Waiting for loads after Stop makes the `loads` count final before it is compared.
    manager.WaitForLoads();
    EXPECT_EQ(waits, (std::vector<int64_t>{CGameInfoManager::kUpdateIntervalMs, CGameInfoManager::kUpdateIntervalMs,
                                           CGameInfoManager::kUpdateIntervalMs}));
    EXPECT_EQ(RequestsFor("/getgamelib"), 3);
    EXPECT_EQ(RequestsFor("/new.xml"), 1); // the later checks found the file up to date
    EXPECT_EQ(loads, 2);                   // the start's load and the load after the download
    EXPECT_EQ(manager.GetGameInfo(77).name, "new game");
    // Game 77 fits in the initial table, so no update grows it.
    EXPECT_EQ(manager.TableSize(), CGameInfoManager::kInitialTableSize);
}

// With no wait hook, the real two-hour wait runs after the second load.
TEST_F(CatalogueUpdateTest, StopEndsTheTwoHourWaitAtOnce) {
    m_server.AddFile("/getgamelib", Reply("\"3\"", FileUrl()));
    std::mutex lock;
    std::condition_variable changed;
    int loads = 0;
    CGameInfoManager::Options options = Options(VersionUrl());
    options.afterLoad = [&] {
        std::lock_guard<std::mutex> hold(lock);
        ++loads;
        changed.notify_all();
    };
    CGameInfoManager manager(options);
    ASSERT_TRUE(manager.Start());
    {
        std::unique_lock<std::mutex> hold(lock);
        // Two loads mean the start's load and the download's load are both done, so the thread is
        // now waiting.
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(30), [&] { return loads == 2; }));
    }
    const auto start = std::chrono::steady_clock::now();
    manager.Stop();
    // Stop must break the wait within a second. Only one version request was made, because the
    // wait never ran out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(RequestsFor("/getgamelib"), 1);
}

// The update check against the real local platform, through the service table it writes.
class CatalogueOnPlatformTest : public LdplatformTest {};

// The platform test serves both the config and the catalogue. The manager gets its path and
// address from a service table read from the config copied into the client folder.
TEST_F(CatalogueOnPlatformTest, UpdateDownloadsThePlatformsCatalogueOnce) {
    Start();
    ASSERT_TRUE(CreateFolder(ClientDir() + "Cfg/") && CreateFolder(ClientDir() + "Data/"));
    // The service table reads Cfg/GConfig.cfg under the client folder, so the platform's copy is
    // placed there first.
    ldtest::WriteFile(ClientDir() + "Cfg/GConfig.cfg", ldtest::ReadFile(StateDir() + "GConfig.cfg"));
    CServiceTable table(ClientDir());
    ASSERT_TRUE(table.FromFile());
    CGameInfoManager manager({table.Get("ldccGameInfoXml"), table.Get("GetVerLibIF"), {}, {}});
    EXPECT_EQ(manager.CataloguePath(), ClientDir() + "Data/ldccGameInfo.xml");

    CatalogueUpdateResult first = manager.UpdateOnce();
    EXPECT_EQ(first.check.check, ECatalogueCheck::kDownloadNeeded) << manager.LastError();
    EXPECT_TRUE(first.downloaded && first.loaded && first.complete) << manager.LastError();
    const std::string served = ldtest::ReadFile(StateDir() + "ldccGameInfo.xml");
    EXPECT_EQ(ldtest::ReadFile(manager.CataloguePath()), served);

    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse(served.c_str()), tinyxml2::XML_SUCCESS);
    int games = 0;
    // Each served element is compared field by field. IntAttribute gives 0 for a missing
    // attribute, as the manager's own reading does.
    for (auto* e = doc.RootElement()->FirstChildElement(); e; e = e->NextSiblingElement(), ++games) {
        GameInfoItem item = manager.GetGameInfo(e->IntAttribute("gid"));
        EXPECT_EQ(item.name, e->Attribute("name"));
        EXPECT_EQ(item.md5, e->Attribute("md5"));
        EXPECT_EQ(item.launchersize, e->IntAttribute("launchersize"));
    }
    EXPECT_GT(games, 0);
    EXPECT_EQ(manager.EntryCount(), games);

    // A second update finds the local version equal to the newest, so it downloads nothing.
    CatalogueUpdateResult second = manager.UpdateOnce();
    EXPECT_EQ(second.check.check, ECatalogueCheck::kUpToDate);
    EXPECT_EQ(second.check.localVersion, second.check.newestVersion);
    EXPECT_FALSE(second.downloaded);
}

} // namespace
} // namespace ld
