// The initialisation of a download task: package infos, the package path, the message that
// offers a game's components, and the thread's steps against a misbehaving server, a fake disk
// and a fake user.
#include "download/InitTaskThread.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/Config.h"
#include "app/Prompt.h"
#include "download/DiskCheck.h"
#include "download/PackageLink.h"
#include "download/Task.h"
#include "download/TaskFile.h"
#include "download/TaskManager.h"
#include "platform/FileUtil.h"
#include "support/FakeClock.h"
#include "support/FaultServer.h"
#include "support/TempDir.h"

namespace ld {
namespace {

using ldtest::CFault;
using ldtest::CFaultServer;
using ldtest::CTempDir;

// 2^30 bytes; the volume sizes and package sizes in the disk tests are built from it.
constexpr int64_t kGiB = 1073741824LL;
// Text form of a package digest. It is fed to the infos parser as the packagemd5 value and turned
// into the expected digest with TextToDigest.
const std::string kDigestText = "00112233445566778899aabbccddeeff";

// ---- ParseTaskInfos -----------------------------------------------------------------------------

std::string Quoted(const std::string& text) {
    // Adds the quotes without escaping, so it is only used on text with no quote or backslash.
    return "\"" + text + "\"";
}

// Starts from a default TaskInfos and lets the row set only the fields it expects. Together with
// ExpectSameInfos this also checks that every other field stayed at its default.
TaskInfos Infos(std::function<void(TaskInfos&)> fill) {
    TaskInfos infos;
    fill(infos);
    return infos;
}

// The digest is compared as text, so a mismatch prints readable hex rather than raw bytes.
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

TEST(ParseTaskInfos, ReadsTheKeysOfEachTypeAndRefusesWhatHasNoPackageUrl) {
    const std::string gameUrl = "http://pkg.example/games/g1001.rar";
    // The service sends a game's package URL in "files" in this encoded form; games and web games
    // must decode it back to gameUrl.
    const std::string link = EncodePackageLink(gameUrl);
    // The same URL protected with another key: it decodes, but its check characters do not match.
    const std::string foreignLink = EncodePackageLink(gameUrl, "Zz0Yy1Xx2Ww3Vv4U");
    // The body mixes the keys a game reads (name, logo, files, packagemd5, url, comids) with keys
    // it must ignore (fileurl, title, cpu, showhardware). As fullGame shows, "url" becomes pageUrl
    // and the decoded link becomes url.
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
    // Games take their URL only from a decodable "files" link whose check passes, while components
    // and tools take it only from "fileurl". Tools take "title" as the name and accept
    // ingamefolder as true or "1", and web games default windowSize to "0*0". A refused row can
    // still carry fields parsed before the failure, such as the name in the link-check row. A
    // non-object root, broken JSON, an object where text belongs or an unknown type refuses the
    // body.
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
             i.name = "DirectX";
             i.logo = "l";
             i.url = "http://pkg/dx.exe";
         })},
        {"tool takes its title, not a name", kTaskTool,
         "{\"name\":\"no\",\"title\":\"Helper\",\"fileurl\":\"http://pkg/t.zip\",\"launcher\":\"t.exe\","
         "\"params\":\"-x\",\"ingamefolder\":true}",
         true, Infos([](TaskInfos& i) {
             i.name = "Helper";
             i.url = "http://pkg/t.zip";
             i.launcher = "t.exe";
             i.runParams = "-x";
             i.inGameFolder = true;
         })},
        {"tool with a textual flag", kTaskTool, "{\"fileurl\":\"http://pkg/t.zip\",\"ingamefolder\":\"1\"}", true,
         Infos([](TaskInfos& i) {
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
        // Refused rows are compared as well, so keys read before a failure are part of what is
        // checked; only the unknown type is left unchecked.
        if (c.ok || c.type != 7) ExpectSameInfos(infos, c.expected);
    }
}

// ---- BuildPackagePath -------------------------------------------------------------------------

TEST(BuildPackagePath, PlacesEachTypeAndKeepsHostileNamesInsideTheFolder) {
    const std::string setup = "/home/u/Games/LDSoft/";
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(BuildPackagePath(c.setupDir, c.type, c.id, c.secondId, c.url), c.path);
    }
}

// ---- message 1134 ------------------------------------------------------------------------------

TEST(ComponentNotice, RoundTripsAnyHardwareText) {
    // The rows cover an id at the uint32 maximum, empty id and hardware lists, and hardware text
    // with CR, LF, tab, backslashes, a literal backslash-n and an empty label and value. Decoding
    // each encoding must give back exactly the same notice.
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
    // The text needs exactly one "game <id>" line, with a single space and a decimal id that fits
    // 32 bits. A "comp" line needs at least one id, and an "hw" line needs a tab between label and
    // value and only known escapes. An unknown keyword refuses the whole text.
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
        // The notice is prefilled, so a decoder that wrote fields before reaching the bad line
        // would show it; the id and the component list must be as before.
        ComponentNotice notice{99, {1}, {{"a", "b"}}};
        EXPECT_FALSE(DecodeComponentNotice(text, &notice)) << text;
        EXPECT_EQ(notice.gameId, 99u);
        EXPECT_EQ(notice.compIds.size(), 1u);
    }
}

// ---- the thread --------------------------------------------------------------------------------

VolumeInfo Volume(const std::string& mount, const std::string& fsType, int64_t freeBytes) {
    // Available space equals free space and the total is one GiB more, so the total never falls
    // below free. The large-file flag comes from CanHoldLargeFiles itself, so the fake volumes
    // follow the same file system rule as the code under test.
    VolumeInfo volume;
    volume.mountPoint = mount;
    volume.fsType = fsType;
    volume.freeBytes = freeBytes;
    volume.availableBytes = freeBytes;
    volume.totalBytes = freeBytes + kGiB;
    volume.canHoldLargeFiles = CanHoldLargeFiles(fsType);
    return volume;
}

class CFakeVolumes : public IVolumeSource {
public:
    // Picks the volume whose mount point, followed by "/", is the longest prefix of the path; "/"
    // matches every path, as in a mount table. For example, "/t/small/LD/x" with volumes "/" and
    // "/t/small" gets "/t/small". Each call is counted, so a test can show that the disk check
    // never ran, and the lookup fails when no volume matches.
    bool VolumeOf(const std::string& path, VolumeInfo* volume) override {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_lookups;
        const VolumeInfo* best = nullptr;
        for (const VolumeInfo& v : m_volumes) {
            bool under = v.mountPoint == "/" || path.rfind(v.mountPoint + "/", 0) == 0;
            if (under && (!best || v.mountPoint.size() > best->mountPoint.size())) best = &v;
        }
        if (!best) return false;
        *volume = *best;
        return true;
    }
    std::vector<VolumeInfo> ListVolumes() override {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_volumes;
    }
    std::string DefaultSetupDir() override { return "/nowhere/Games/LDSoft/"; }

    // Every member access goes through m_lock because lookups can come from the init thread while
    // the test reads or replaces the list.
    void Set(std::vector<VolumeInfo> volumes) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_volumes = std::move(volumes);
    }
    int Lookups() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_lookups;
    }

private:
    std::mutex m_lock;
    // Starts with one roomy ext4 root, so tests that do not set volumes have room for their
    // packages.
    std::vector<VolumeInfo> m_volumes = {Volume("/", "ext4", 500 * kGiB)}; // guarded by m_lock
    int m_lookups = 0;                                                     // guarded by m_lock
};

class CFakePrompt : public IPrompt {
public:
    // Records text and caption, runs onQuestion while the question counts as open, then returns
    // the preset answer; the stop flag pointer is not used.
    bool AskYesNo(const std::string& text, const std::string& caption, const std::atomic<bool>*) override {
        questions.push_back(text);
        captions.push_back(caption);
        if (onQuestion) onQuestion();
        return answer;
    }
    void ShowNotice(const std::string& text, const std::string& caption) override {
        notices.push_back(text);
        captions.push_back(caption);
    }

    bool answer = false;
    // Lets a test act at the moment the question is shown, as the stop test does with RequestStop.
    std::function<void()> onQuestion;
    std::vector<std::string> questions;
    std::vector<std::string> notices;
    std::vector<std::string> captions;
};

class InitTaskThreadTest : public ::testing::Test {
protected:
    // The config lives in the temp folder and SetupDir points at setup/ inside it, so the paths
    // the thread builds from it stay under m_dir.
    void SetUp() override {
        m_config = std::make_unique<CConfig>(m_dir / "data/");
        m_config->Load();
        m_config->Set("SetupDir", m_dir / "setup/", false);
        MakeManager(&m_prompt);
    }

    void MakeManager(IPrompt* prompt) {
        // The old manager goes before the new one is built, so a second call replaces it
        // completely, prompt included.
        m_manager.reset();
        CTaskEnv env;
        env.clock = &m_clock;
        env.config = m_config.get();
        // The task file keys map to files in the temp folder, and every other key becomes "/" +
        // key + "/" on the fault server. That is why the tests register answers at paths such as
        // "/GameInfoIF/1001" for game 1001.
        env.service = [this](const std::string& key) {
            if (key == "NewTasksPath") return m_dir / "NewTasks.dat";
            if (key == "TasksPath") return m_dir / "Tasks.dat";
            if (key == "GamesInfoPath") return m_dir / "GamesInfo/";
            return m_server.Url("/" + key + "/");
        };
        env.dataDir = m_dir / "data/";
        env.prompt = prompt;
        env.volumes = m_volumes;
        // Records the "|"-joined id text the thread asked about and answers with m_missing, so
        // each row chooses which components count as missing.
        env.missingComps = [this](const std::string& ids) {
            m_askedComps = ids;
            return m_missing;
        };
        env.isCompInstalled = [](uint32_t) { return false; };
        env.speedAllowanceKbps = [] { return int64_t{0}; };
        env.catalogueName = [](uint32_t) { return std::string(); };
        env.recycle = [](const std::string&) {};
        m_manager = std::make_unique<CTaskManager>(std::move(env));
        // The init thread can post messages from its own thread, so they are stored under
        // m_messagesLock.
        m_manager->SetTaskObserver([this](const CAppMessage& message) {
            std::lock_guard<std::mutex> hold(m_messagesLock);
            m_messages.push_back(message);
        });
    }

    // A second id of zero keeps what the constructor sets; any other value goes through
    // FromRecord, the way a loaded record sets it.
    std::shared_ptr<CTask> MakeTask(uint32_t id, int type, uint32_t secondId = 0) {
        auto task = std::make_shared<CTask>(*m_manager, id, type, 0);
        if (secondId != 0) {
            TaskRecord record;
            record.id = id;
            record.type = type;
            record.secondId = secondId;
            task->FromRecord(record);
        }
        return task;
    }

    // A task whose infos, size and path are already known, as after a restart.
    std::shared_ptr<CTask> KnownTask(CInitTaskThread& thread, const std::shared_ptr<CTask>& task, int64_t size,
                                     const std::string& path) {
        // Infos, size and an optional path go in through the thread, so PrepareFile and
        // CreatePackageFile can be called directly without the fetch steps. An empty path leaves
        // it to PrepareFile to build one from SetupDir.
        TaskInfos infos;
        infos.url = m_server.Url("/pkg/g.rar");
        EXPECT_TRUE(task->ApplyInfos(thread, infos));
        EXPECT_TRUE(task->ApplySize(thread, size));
        if (!path.empty()) {
            EXPECT_TRUE(task->ApplyPath(thread, path));
        }
        return task;
    }

    // Polls every 10 ms for at most 40 s, which leaves room for the thread's retry waits. It
    // returns false if the thread failed to start or was still running.
    static bool RunToEnd(CInitTaskThread& thread) {
        if (!thread.Start(false)) return false;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while (thread.IsRunning() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return !thread.IsRunning();
    }

    // Polls the server log every 5 ms for up to 20 s until at least count requests for the path
    // have arrived.
    bool WaitForRequests(const std::string& path, size_t count) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (RequestsFor(path) >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    size_t RequestsFor(const std::string& path) {
        size_t count = 0;
        for (const auto& request : m_server.Requests())
            count += request.path == path ? 1 : 0;
        return count;
    }

    std::vector<CAppMessage> Messages() {
        std::lock_guard<std::mutex> hold(m_messagesLock);
        return m_messages;
    }

    static void ExpectState(const std::shared_ptr<CTask>& task, int status, int errorKind) {
        EXPECT_EQ(task->Status(), status);
        EXPECT_EQ(task->ErrorKind(), errorKind);
    }

    CTempDir m_dir;
    CFaultServer m_server;
    ldtest::CFakeClock m_clock;
    std::unique_ptr<CConfig> m_config;
    CFakePrompt m_prompt;
    // Shared, because the manager's env keeps its own reference to the same fake.
    std::shared_ptr<CFakeVolumes> m_volumes = std::make_shared<CFakeVolumes>();
    std::vector<uint32_t> m_missing;
    std::string m_askedComps;
    std::mutex m_messagesLock;
    std::vector<CAppMessage> m_messages; // guarded by m_messagesLock
    // Declared last so that it is destroyed first, while the server, clock, config, prompt and
    // volumes it uses still exist.
    std::unique_ptr<CTaskManager> m_manager;
};

std::string GameInfosBody(const std::string& packageUrl, const std::string& extra = "") {
    // extra is pasted in right after the files value, so it must start with a comma.
    return "{\"name\":\"仙境\",\"files\":" + Quoted(EncodePackageLink(packageUrl)) + extra + "}";
}

// Returns -1 when stat fails, which the tests use for a file that must not exist.
int64_t FileSize(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

// Bytes the file system has really set aside for the file (a sparse file has fewer).
int64_t AllocatedBytes(const std::string& path) {
    struct stat info {};
    // st_blocks counts 512-byte units whatever the file system's block size, so this compares
    // directly with a byte count.
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_blocks) * 512 : -1;
}

// Each type goes from its service's infos to a size request and a path. It ends in the waiting
// state with "<path>.ld" already as long as the 70000-byte package. The game keeps "?v=3" in its
// file name, and the tool is looked up and placed by its second id 3001, not 9001.
TEST_F(InitTaskThreadTest, RunsEachTypeFromItsServiceToAPreSizedPackageFile) {
    const std::string setup = m_dir / "setup/";
    const std::string package(70000, 'p');
    m_server.AddFile("/pkg/g1001.rar", package);
    m_server.AddFile("/pkg/dx.exe", package);
    m_server.AddFile("/pkg/t.zip", package);
    m_server.AddFile("/pkg/w.zip", package);
    m_server.AddFile("/GameInfoIF/1001", GameInfosBody(m_server.Url("/pkg/g1001.rar?v=3")));
    m_server.AddFile("/GameInfoIF/101", "{\"name\":\"DX\",\"fileurl\":" + Quoted(m_server.Url("/pkg/dx.exe")) + "}");
    m_server.AddFile("/GetGameToolFromTID/3001",
                     "{\"title\":\"T\",\"fileurl\":" + Quoted(m_server.Url("/pkg/t.zip")) + "}");
    m_server.AddFile("/WGameInfoIF/2001",
                     "{\"name\":\"W\",\"files\":" + Quoted(EncodePackageLink(m_server.Url("/pkg/w.zip"))) + "}");
    const struct {
        uint32_t id;
        int type;
        uint32_t secondId;
        const char* name;
        std::string path;
    } cases[] = {
        {1001, kTaskGame, 0, "仙境", setup + "Games/1001/g1001.rar?v=3"},
        {101, kTaskComp, 0, "DX", setup + "Comps/101/dx.exe"},
        {9001, kTaskTool, 3001, "T", setup + "Tools/3001/t.zip"},
        {2001, kTaskWebGame, 0, "W", setup + "Games/2001/w.zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = MakeTask(c.id, c.type, c.secondId);
        CInitTaskThread thread(task);
        ASSERT_TRUE(RunToEnd(thread));
        ExpectState(task, kStatusWaiting, 0);
        TaskSnapshot snapshot = task->Snapshot();
        EXPECT_EQ(snapshot.name, c.name);
        EXPECT_EQ(snapshot.size, static_cast<int64_t>(package.size()));
        EXPECT_EQ(snapshot.path, c.path);
        EXPECT_EQ(FileSize(c.path + ".ld"), static_cast<int64_t>(package.size()));
    }
}

TEST_F(InitTaskThreadTest, JudgesTheInfosAnswer) {
    const std::string good = GameInfosBody(m_server.Url("/pkg/g.rar"));
    const std::string foreignLink =
        "{\"files\":" + Quoted(EncodePackageLink(m_server.Url("/pkg/g.rar"), "Zz0Yy1Xx2Ww3Vv4U")) + "}";
    m_server.AddFile("/pkg/g.rar", std::string(5000, 'g'));
    const struct {
        const char* label;
        std::string body;
        CFault fault;
        int status;
        int errorKind;
        size_t requests;
    } cases[] = {
        // Ten bytes count as a failed attempt: the thread waits and asks again.
        {"ten bytes, then the infos", good, CFault{.omitContentLength = true, .cutAfter = 10, .times = 1},
         kStatusWaiting, 0, 2},
        // Eleven bytes are read as infos, which do not parse: no second attempt.
        {"eleven bytes", good, CFault{.omitContentLength = true, .cutAfter = 11, .times = 1}, kStatusFailed,
         kErrorInfos, 1},
        {"garbage", "<html><body>Service Unavailable</body></html>", CFault{}, kStatusFailed, kErrorInfos, 1},
        {"array", "[" + good + "]", CFault{}, kStatusFailed, kErrorInfos, 1},
        {"link with a wrong check", foreignLink, CFault{}, kStatusFailed, kErrorInfos, 1},
    };
    // Each row gets its own id and so its own service path, which keeps its fault and request
    // count apart from the other rows.
    uint32_t id = 1001;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = "/GameInfoIF/" + std::to_string(id);
        m_server.AddFile(path, c.body);
        m_server.SetFault(path, c.fault);
        auto task = MakeTask(id++, kTaskGame);
        CInitTaskThread thread(task);
        ASSERT_TRUE(RunToEnd(thread));
        ExpectState(task, c.status, c.errorKind);
        EXPECT_EQ(RequestsFor(path), c.requests);
    }
}

// A size answer without Content-Length fails the task with kErrorSize after a single request, with
// no retry wait and no path set.
TEST_F(InitTaskThreadTest, SizeAnsweredWithoutALengthFailsAtOnce) {
    m_server.AddFile("/GameInfoIF/1001", GameInfosBody(m_server.Url("/pkg/g.rar")));
    m_server.AddFile("/pkg/g.rar", std::string(5000, 'g'));
    m_server.SetFault("/pkg/g.rar", CFault{.omitContentLength = true});
    auto task = MakeTask(1001, kTaskGame);
    CInitTaskThread thread(task);
    ASSERT_TRUE(RunToEnd(thread));
    ExpectState(task, kStatusFailed, kErrorSize);
    EXPECT_EQ(RequestsFor("/pkg/g.rar"), 1u);
    EXPECT_TRUE(task->Snapshot().path.empty());
}

TEST_F(InitTaskThreadTest, StopDuringTheRetryWaitLeavesTheStateAlone) {
    m_server.AddFile("/GameInfoIF/1001", GameInfosBody(m_server.Url("/pkg/g.rar")));
    m_server.AddFile("/pkg/g.rar", std::string(5000, 'g'));
    const struct {
        const char* refusing;
        int status;
        int errorKind;
    } cases[] = {
        {"/GameInfoIF/1001", kStatusInit, kErrorInfos},
        {"/pkg/g.rar", kStatusInit, kErrorSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusing);
        m_server.ClearFaults();
        m_server.ClearLog();
        // A 503 on the chosen step sends the thread into its retry wait after one request.
        // ClearFaults and ClearLog empty the fault list and the log, so each row's count starts
        // from zero.
        m_server.SetFault(c.refusing, CFault{.status = 503});
        auto task = MakeTask(1001, kTaskGame);
        CInitTaskThread thread(task);
        ASSERT_TRUE(thread.Start(false));
        ASSERT_TRUE(WaitForRequests(c.refusing, 1));
        auto before = std::chrono::steady_clock::now();
        // Stop must end the wait early and leave the task in Init with the error kind of the
        // refused step, the state it waited in.
        thread.Stop(CThread::kNoTimeLimit);
        // The thread was in its 3-second wait and left it at once.
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(2000));
        ExpectState(task, c.status, c.errorKind);
        EXPECT_EQ(RequestsFor(c.refusing), 1u);
    }
}

TEST_F(InitTaskThreadTest, ComponentNoticeLeavesOutInstalledAndQueuedComponents) {
    // Component 102 already has a task of its own.
    TaskRecord queued;
    queued.id = 102;
    queued.type = kTaskComp;
    queued.secondId = 102;
    queued.status = kStatusPaused;
    queued.url = "http://pkg/c102.exe";
    // Loading the saved record gives the manager a task for 102, which the notice must then leave
    // out.
    ASSERT_TRUE(SaveNewTasks(m_dir / "NewTasks.dat", {queued}));
    ASSERT_TRUE(m_manager->LoadTasks(false));
    ASSERT_TRUE(m_manager->HasTask(102));

    // The graphics value is empty and the expected list holds only CPU and memory, so an empty
    // hardware value is dropped. In the first row, missing 101, 102 and 103 minus the queued 102
    // leaves 101 and 103.
    const std::string hardware = ",\"cpu\":\"P4 2G\",\"ram\":\"1G\",\"graphics\":\"\"";
    const std::vector<std::pair<std::string, std::string>> shown = {{"CPU", "P4 2G"}, {"内存", "1G"}};
    const struct {
        const char* label;
        std::string extra;
        std::vector<uint32_t> missing;
        bool posted;
        std::vector<uint32_t> comps;
        std::vector<std::pair<std::string, std::string>> hardware;
    } cases[] = {
        {"hardware shown",
         ",\"comids\":\"101|102|103\"" + hardware + ",\"showhardware\":\"1\"",
         {101, 102, 103},
         true,
         {101, 103},
         shown},
        {"hardware not shown", ",\"comids\":\"101|102|103\"" + hardware, {101, 102, 103}, true, {101, 103}, {}},
        {"only a queued one missing", ",\"comids\":\"101|102\",\"showhardware\":\"1\"", {102}, false, {}, {}},
        {"nothing missing", ",\"comids\":\"101\"", {}, false, {}, {}},
        {"no components", hardware + ",\"showhardware\":\"1\"", {101}, false, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        {
            std::lock_guard<std::mutex> hold(m_messagesLock);
            m_messages.clear();
        }
        m_server.AddFile("/GameInfoIF/1001", GameInfosBody("http://pkg/g.rar", c.extra));
        m_missing = c.missing;
        auto task = MakeTask(1001, kTaskGame);
        CInitTaskThread thread(task);
        // FetchInfos runs on the test's own thread, and the messages are read right after it
        // returns.
        ASSERT_TRUE(thread.FetchInfos());
        std::vector<CAppMessage> posted;
        for (const CAppMessage& message : Messages())
            if (message.message == kMsgGameComponents) posted.push_back(message);
        if (!c.posted) {
            EXPECT_TRUE(posted.empty());
            continue;
        }
        // The thread passes the game's comids text unchanged to the missing-components check.
        EXPECT_EQ(m_askedComps, "101|102|103");
        ASSERT_EQ(posted.size(), 1u);
        // wParam carries the game id.
        EXPECT_EQ(posted[0].wParam, 1001);
        ComponentNotice notice;
        ASSERT_TRUE(DecodeComponentNotice(posted[0].text, &notice));
        EXPECT_EQ(notice.gameId, 1001u);
        EXPECT_EQ(notice.compIds, c.comps);
        EXPECT_EQ(notice.hardware, c.hardware);
    }
}

TEST_F(InitTaskThreadTest, RestartedTaskWithTheRightFileLengthSkipsTheDiskCheck) {
    // A disk that would refuse anything: the check must not even be asked.
    m_volumes->Set({Volume("/", "ext4", 0)});
    const std::string p = m_dir / "setup/Games/1001/g.rar";
    const struct {
        const char* label;
        int64_t fileLength; // -1: no P.ld
        bool ok;
        bool progressKept;
    } cases[] = {
        {"right length resumes", 1000, true, true},
        {"wrong length starts over", 999, false, false},
        {"no package file starts over", -1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ::mkdir((m_dir / "setup/").c_str(), 0755);
        ::mkdir((m_dir / "setup/Games/").c_str(), 0755);
        ::mkdir((m_dir / "setup/Games/1001/").c_str(), 0755);
        ::unlink((p + ".ld").c_str());
        if (c.fileLength >= 0) ldtest::WriteFile(p + ".ld", std::string(static_cast<size_t>(c.fileLength), 'x'));
        ldtest::WriteFile(p + ".ld.cfg", "progress");
        ldtest::WriteFile(p + ".ld.md5", "digests");
        m_prompt.notices.clear();
        // Counted before the task runs, so a successful resume can be shown to make no volume
        // lookup.
        int lookups = m_volumes->Lookups();

        auto task = MakeTask(1001, kTaskGame);
        CInitTaskThread thread(task);
        KnownTask(thread, task, 1000, p);
        // Puts the task in the state PrepareFile works in; a successful prepare leaves it there.
        ASSERT_TRUE(task->SetStateFrom(thread, kStatusInit, kErrorFile));
        // The task is known as 1000 bytes, so a 1000-byte P.ld resumes and keeps .cfg and .md5.
        // With 999 bytes or no file, the progress files go and the disk check runs against the
        // volume with no free space. The task then fails with kErrorSpace, a cleared path and one
        // notice.
        EXPECT_EQ(thread.PrepareFile(), c.ok);
        EXPECT_EQ(FileSize(p + ".ld.cfg") >= 0, c.progressKept);
        EXPECT_EQ(FileSize(p + ".ld.md5") >= 0, c.progressKept);
        if (c.ok) {
            EXPECT_EQ(m_volumes->Lookups(), lookups);
            EXPECT_EQ(task->Snapshot().path, p);
            ExpectState(task, kStatusInit, kErrorFile);
        } else {
            EXPECT_EQ(FileSize(p + ".ld"), -1);
            ExpectState(task, kStatusFailed, kErrorSpace);
            EXPECT_TRUE(task->Snapshot().path.empty());
            EXPECT_EQ(m_prompt.notices.size(), 1u);
        }
    }
}

TEST_F(InitTaskThreadTest, DiskQuestionsMoveTheInstallFolderOrFailTheTask) {
    const std::string small = m_dir / "small";
    const std::string big = m_dir / "big";
    const std::string question =
        "游戏安装目录所在分区(" + small + ")的可用空间不够1G！\r\n是否将目录设置到 " + big + "/LDSoft/？\r\n";
    const struct {
        const char* label;
        std::string fsType;
        int64_t size;
        bool bigVolume;
        bool withPrompt;
        bool answer;
        bool ok;
        int errorKind;
        bool asked;
        const char* notice;
    } cases[] = {
        {"no room, yes", "ext4", kGiB, true, true, true, true, 0, true, nullptr},
        {"no room, no", "ext4", kGiB, true, true, false, false, kErrorSpace, true, nullptr},
        {"no room anywhere", "ext4", kGiB, false, true, true, false, kErrorSpace, false,
         "的可用空间不够1G！\r\n请释放部分空间或设置到空间更大的分区。"},
        {"no room, nobody to ask", "ext4", kGiB, true, false, true, false, kErrorSpace, false, nullptr},
        {"4 GiB on vfat, no", "vfat", kLargeFileBytes, true, true, false, false, kErrorLargeFile, true, nullptr},
        {"4 GiB on vfat, no NTFS-like volume", "vfat", kLargeFileBytes, false, true, true, false, kErrorLargeFile,
         false, "不支持4G以上的文件！\r\n请将安装目录设置到NTFS格式的分区。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The small volume has room for anything below 4 GiB except the 1 GiB packages.
        std::vector<VolumeInfo> volumes = {Volume("/", "ext4", 0),
                                           Volume(small, c.fsType, c.size >= kLargeFileBytes ? 8 * kGiB : kGiB / 2)};
        // The big volume, when a row has it, is the only one with room, so it is the folder the
        // question offers.
        if (c.bigVolume) volumes.push_back(Volume(big, "ext4", 100 * kGiB));
        m_volumes->Set(volumes);
        // Saved with true, so the stored config starts at the small folder; the failing rows check
        // it is still there.
        m_config->Set("SetupDir", small + "/LD/", true);
        CFakePrompt prompt;
        prompt.answer = c.answer;
        // The manager is rebuilt per row, so its env holds this row's prompt, or none for the row
        // where nobody can be asked.
        MakeManager(c.withPrompt ? &prompt : nullptr);

        auto task = MakeTask(1001, kTaskGame);
        CInitTaskThread thread(task);
        // No path yet: PrepareFile builds it under SetupDir, or under the new folder after a Yes.
        KnownTask(thread, task, c.size, "");
        ASSERT_TRUE(task->SetStateFrom(thread, kStatusInit, kErrorFile));
        // A Yes moves SetupDir to "<big>/LDSoft/", saves it, rebuilds the path and makes the id
        // folder. A No fails with kErrorSpace or kErrorLargeFile. With no fitting volume no
        // question is asked and a notice explains instead; with no prompt nothing is shown and the
        // task fails.
        EXPECT_EQ(thread.PrepareFile(), c.ok);
        EXPECT_EQ(prompt.questions.size(), c.asked ? 1u : 0u);
        if (c.asked && c.fsType == "ext4") {
            EXPECT_EQ(prompt.questions[0], question);
        }
        if (c.notice) {
            ASSERT_EQ(prompt.notices.size(), 1u);
            EXPECT_NE(prompt.notices[0].find(c.notice), std::string::npos) << prompt.notices[0];
        } else {
            EXPECT_TRUE(prompt.notices.empty());
        }
        // Every question and notice uses the same caption.
        for (const std::string& caption : prompt.captions)
            EXPECT_EQ(caption, "提示");

        CConfig saved(m_dir / "data/");
        saved.Load();
        if (c.ok) {
            ExpectState(task, kStatusInit, kErrorFile);
            EXPECT_EQ(m_config->Get("SetupDir"), big + "/LDSoft/");
            EXPECT_EQ(saved.Get("SetupDir"), big + "/LDSoft/");
            EXPECT_EQ(task->Snapshot().path, big + "/LDSoft/Games/1001/g.rar");
            EXPECT_TRUE(IsDirectory(big + "/LDSoft/Games/1001/"));
        } else {
            ExpectState(task, kStatusFailed, c.errorKind);
            EXPECT_EQ(saved.Get("SetupDir"), small + "/LD/");
            EXPECT_TRUE(task->Snapshot().path.empty());
            EXPECT_FALSE(IsDirectory(small + "/LD/Games/1001/"));
        }
    }
}

TEST_F(InitTaskThreadTest, StopWhileTheQuestionIsOpenLeavesTaskAndSettingsAlone) {
    m_volumes->Set({Volume("/", "ext4", 0), Volume(m_dir / "big", "ext4", 100 * kGiB)});
    const std::string setupDir = m_dir / "setup/";
    auto task = MakeTask(1001, kTaskGame);
    CInitTaskThread thread(task);
    KnownTask(thread, task, kGiB, "");
    ASSERT_TRUE(task->SetStateFrom(thread, kStatusInit, kErrorFile));
    // The user says Yes, but only after the task was paused.
    m_prompt.answer = true;
    // The stop request arrives while the question is open, so the Yes must be ignored.
    m_prompt.onQuestion = [&thread] { thread.RequestStop(); };
    EXPECT_FALSE(thread.PrepareFile());
    EXPECT_EQ(m_prompt.questions.size(), 1u);
    ExpectState(task, kStatusInit, kErrorFile);
    EXPECT_EQ(m_config->Get("SetupDir"), setupDir);
    // The path built under the first setup folder before the question stays; only the move is
    // dropped.
    EXPECT_EQ(task->Snapshot().path, setupDir + "Games/1001/g.rar");
    EXPECT_TRUE(m_prompt.notices.empty());
}

TEST_F(InitTaskThreadTest, FolderThatCannotBeMadeFailsWithKindThree) {
    // A file where the install folder should be.
    ldtest::WriteFile(m_dir / "blocked", "not a folder");
    m_config->Set("SetupDir", m_dir / "blocked/", false);
    auto task = MakeTask(1001, kTaskGame);
    CInitTaskThread thread(task);
    KnownTask(thread, task, 1000, "");
    // A plain file named blocked makes the install folder impossible to create, so PrepareFile
    // fails with kErrorFolder and clears the path.
    EXPECT_FALSE(thread.PrepareFile());
    ExpectState(task, kStatusFailed, kErrorFolder);
    EXPECT_TRUE(task->Snapshot().path.empty());
}

TEST_F(InitTaskThreadTest, PackageFileGetsItsFullSizeOrIsNotLeftBehind) {
    ::mkdir((m_dir / "pkg").c_str(), 0755);
    const struct {
        const char* label;
        std::string path;
        int64_t size;
        std::string existing; // content of an existing P.ld; empty: none
        bool ok;
        int64_t length; // of P.ld afterwards, -1 when it must not exist
    } cases[] = {
        {"fresh file", m_dir / "pkg/a.rar", 3 * 1048576 + 17, "", true, 3 * 1048576 + 17},
        {"existing file kept as it is", m_dir / "pkg/b.rar", 5000, "partial", true, 7},
        {"folder missing", m_dir / "nofolder/c.rar", 5000, "", false, -1},
        {"size no file system holds", m_dir / "pkg/d.rar", int64_t{1} << 62, "", false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // An existing P.ld is written before the call and must come back with its 7 bytes, not
        // stretched to the task size.
        if (!c.existing.empty()) ldtest::WriteFile(c.path + ".ld", c.existing);
        auto task = MakeTask(1001, kTaskGame);
        CInitTaskThread thread(task);
        KnownTask(thread, task, c.size, c.path);
        ASSERT_TRUE(task->SetStateFrom(thread, kStatusInit, kErrorFile));
        // A fresh file gets exactly the task size, 3145745 bytes in the first row. A size of 2^62
        // bytes cannot be created, so like a missing folder it fails with kErrorFile and leaves no
        // file behind.
        EXPECT_EQ(thread.CreatePackageFile(), c.ok);
        EXPECT_EQ(FileSize(c.path + ".ld"), c.length);
        // A fresh file has its space reserved, so a full disk shows now and not mid-download.
        if (c.existing.empty() && c.ok) {
            EXPECT_GE(AllocatedBytes(c.path + ".ld"), c.size);
        }
        // Success leaves the Init state that was set before the call.
        if (c.ok)
            ExpectState(task, kStatusInit, kErrorFile);
        else
            ExpectState(task, kStatusFailed, kErrorFile);
    }
}

} // namespace
} // namespace ld
