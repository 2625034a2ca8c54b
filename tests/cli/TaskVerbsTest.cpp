// `ldsoft get`, `tasks`, `pause`, `resume`, `delete` and `daemon` as the real binary against the
// real ldplatform: whole tasks from id to game library, a run killed and resumed, and the task
// list changed with and without a process that owns it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/FileUtil.h"
#include "platform/Trash.h"
#include "support/RunCommand.h"
#include "tools/PlatformFixture.h"

namespace ld {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The 17 MiB demo game, larger than one checksum chunk.
constexpr uint32_t kBigGame = 1003;

class TaskVerbs : public LdplatformTest {
protected:
    void SetUp() override {
        // Besides `demo` (no limit), an account limited to 1000 KB/s: fast enough that the write
        // cache completes 1 MiB windows within seconds, slow enough to stop a download midway.
        fs::create_directories(StateDir());
        ldtest::WriteFile(StateDir() + "users.json", R"({"users": [
            {"uid": 1001, "username": "demo", "password": "demo", "downloadspeed": 0},
            {"uid": 1002, "username": "fast", "password": "fast", "downloadspeed": 1000}]})");
        Start();
        fs::create_directories(ClientDir() + "Cfg");
        fs::copy_file(StateDir() + "GConfig.cfg", ClientDir() + "Cfg/GConfig.cfg");
        ASSERT_EQ(Ldsoft("config set SetupDir " + SetupDir()).second, 0);
    }

    void TearDown() override {
        for (pid_t pid : m_started) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        LdplatformTest::TearDown();
    }

    std::string SetupDir() const { return m_dir / "games/"; }
    std::string TaskFile() const { return ClientDir() + "Data/NewTasks.dat"; }

    // Runs ldsoft over the client folder and waits; standard error is folded into the output.
    std::pair<std::string, int> Ldsoft(const std::string& args) {
        return RunCommand(std::string(LDSOFT_BIN) + " --data-dir " + ClientDir() + " " + args + " 2>&1");
    }

    // Starts ldsoft without waiting; its output goes to `log`.
    pid_t Spawn(const std::vector<std::string>& args, const std::string& log) {
        std::vector<std::string> all = {LDSOFT_BIN, "--data-dir", ClientDir()};
        all.insert(all.end(), args.begin(), args.end());
        const pid_t pid = ldtest::SpawnLogged(std::move(all), log);
        EXPECT_GT(pid, 0) << "cannot start " << LDSOFT_BIN;
        m_started.push_back(pid);
        return pid;
    }

    // Waits for a started process; its exit code, or 128 + the signal that ended it.
    int Wait(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        std::erase(m_started, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    static bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 60000) {
        for (auto end = Clock::now() + std::chrono::milliseconds(timeoutMs); Clock::now() < end;) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return condition();
    }

    static std::string Read(const std::string& path) {
        std::string text;
        ReadWholeFile(path, text);
        return text;
    }

    // The received byte counts of the "正在下载" progress lines in a log, in order.
    static std::vector<int64_t> DownloadedCounts(const std::string& log) {
        static const std::regex line(": 正在下载  ([0-9]+) / [0-9]+ bytes");
        std::vector<int64_t> counts;
        for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
            counts.push_back(std::stoll((*it)[1].str()));
        return counts;
    }

    void WriteTaskFile(const std::string& tasks) {
        fs::create_directories(ClientDir() + "Data");
        ldtest::WriteFile(TaskFile(),
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<tasks tnum=\"0\">\r\n" + tasks + "</tasks>");
    }

    // The "status" attribute the task file holds for `gid`; empty when it holds no such task.
    std::string SavedStatus(uint32_t gid) const {
        std::smatch match;
        const std::string text = Read(TaskFile());
        const std::regex task("<task gid=\"" + std::to_string(gid) + "\" type=\"[0-9]+\" status=\"([0-9]+)\"");
        return std::regex_search(text, match, task) ? match[1].str() : "";
    }

    // Sends raw bytes to the owner's control socket and reads until it closes the connection.
    bool SendRaw(const std::string& bytes, std::string* answer) const {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = ClientDir() + "Data/tasks.sock";
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
        char buffer[4096];
        for (ssize_t n; ok && (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
            answer->append(buffer, static_cast<size_t>(n));
        close(fd);
        return ok;
    }

    std::vector<pid_t> m_started;
};

TEST_F(TaskVerbs, GetInstallsTheGameAndRecordsItInTheLibrary) {
    ASSERT_EQ(Ldsoft("login demo demo").second, 0);
    auto [out, code] = Ldsoft("get " + std::to_string(kBigGame) + " --yes");
    ASSERT_EQ(code, 0) << out;
    const std::string folder = SetupDir() + "Games/1003/game1003/";
    EXPECT_NE(out.find("1003: installed in " + folder + "\n"), std::string::npos) << out;
    // Progress lines as ldsoft fetch shows them. Without a limit the whole task may be over between
    // two looks, so there may be no line with numbers at all; the download's own lines are checked
    // by the resume test, which runs at a limited speed.
    static const std::regex numbers("^1003 雾港寻猫记: \\S+  [0-9]+ / [0-9]+ bytes  [0-9.]+%");
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" bytes") == std::string::npos) continue;
        EXPECT_TRUE(std::regex_search(line, numbers)) << line;
    }

    // The library names the folder and the program, and both hold what the package unpacked to.
    auto [games, gamesCode] = Ldsoft("games");
    EXPECT_EQ(gamesCode, 0);
    std::smatch row;
    ASSERT_TRUE(std::regex_search(games, row, std::regex("\n1003  雾港寻猫记  (\\S+)  (\\S+)  "))) << games;
    EXPECT_EQ(row[1].str(), folder);
    EXPECT_TRUE(FileExists(row[2].str())) << row[2].str();
    EXPECT_EQ(row[2].str().rfind(folder, 0), 0u);
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        files += entry.is_regular_file();
    EXPECT_GE(files, 2u);

    // The finished task left the task list.
    EXPECT_EQ(Ldsoft("tasks"), std::make_pair(std::string("No download tasks.\n"), 0));
    EXPECT_EQ(SavedStatus(kBigGame), "");
}

// Every game the platform offers installs, the one kept as a volume set too. A second get of an
// installed game leaves it alone (no download, no package file left behind) unless asked to
// reinstall, which installs it again from the package kept beside it.
TEST_F(TaskVerbs, EveryOfferedGameInstallsOnceUnlessAskedToReinstall) {
    ASSERT_EQ(Ldsoft("config set WinePrefix " + std::string(m_dir / "no-prefix")).second, 0);
    ASSERT_EQ(Ldsoft("login demo demo").second, 0);
    const std::vector<Game> games = ReadCatalogue();
    ASSERT_GE(games.size(), 10u);
    for (const Game& game : games) {
        if (game.gid == kBigGame) continue; // installed by the test above
        const std::string gid = std::to_string(game.gid);
        auto [out, code] = Ldsoft("get " + gid + " --yes --no-retry");
        EXPECT_EQ(code, 0) << gid << ": " << out;
        EXPECT_NE(out.find(gid + ": installed in " + SetupDir() + "Games/" + gid + "/"), std::string::npos)
            << gid << ": " << out;
        if (game.gid != 1012) continue;
        // This game's setup script imports a registry file and registers a control. A step that
        // fails (the control always does; the import without Wine) is a warning naming its file,
        // and the game is installed all the same.
        const bool wine = std::system("command -v wine >/dev/null 2>&1") == 0;
        EXPECT_NE(out.find("ldsoft: warning: 1012: the control board.ocx was not registered"), std::string::npos)
            << out;
        if (!wine) {
            EXPECT_NE(out.find("ldsoft: warning: 1012: the registry file settings.reg was not imported: Wine is not "
                               "installed"),
                      std::string::npos)
                << out;
        }
        EXPECT_LT(out.find("ldsoft: warning: 1012: "), out.find("1012: installed in ")) << out;
    }
    const std::string listed = Ldsoft("games").first;
    for (const Game& game : games) {
        if (game.gid == kBigGame) continue;
        EXPECT_NE(listed.find("\n" + std::to_string(game.gid) + "  " + game.name + "  "), std::string::npos) << listed;
    }

    // The volume-set game again: nothing is fetched or unpacked, and nothing is left behind.
    const std::string folder = SetupDir() + "Games/1005/";
    auto [again, againCode] = Ldsoft("get 1005 --yes");
    EXPECT_EQ(againCode, 0) << again;
    EXPECT_NE(again.find("1005: already installed in "), std::string::npos) << again;
    EXPECT_EQ(again.find("正在下载"), std::string::npos) << again;
    const std::string tasks = Ldsoft("tasks").first;
    EXPECT_EQ(tasks.find("1005"), std::string::npos) << tasks;
    auto leftovers = [&] {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.path().string().find(".ld") != std::string::npos) found.push_back(entry.path());
        return found;
    };
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();

    // Asked to, it is installed again: the program comes back after it was lost.
    std::smatch row;
    ASSERT_TRUE(std::regex_search(listed, row, std::regex("\n1005 +\\S+ +\\S+ +(\\S+) "))) << listed;
    ASSERT_TRUE(fs::remove(row[1].str())) << row[1].str();
    auto [reinstalled, reinstalledCode] = Ldsoft("get 1005 --yes --reinstall");
    EXPECT_EQ(reinstalledCode, 0) << reinstalled;
    EXPECT_NE(reinstalled.find("1005: installed in " + folder), std::string::npos) << reinstalled;
    EXPECT_TRUE(FileExists(row[1].str())) << row[1].str();
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();

    // A damaged library is reported before get records anything into it, and its last good
    // copy, which still holds the installed games, takes its place.
    ldtest::WriteFile(ClientDir() + "Data/Games.dat", "<?xml version=\"1.0\"?><MANAGER><game gid=");
    auto [warned, warnedCode] = Ldsoft("get 1001 --yes");
    EXPECT_EQ(warnedCode, 0) << warned;
    EXPECT_NE(warned.find("ldsoft: warning: " + ClientDir() + "Data/Games.dat was damaged; kept it as "),
              std::string::npos)
        << warned;
    EXPECT_NE(warned.find("1001: already installed in "), std::string::npos) << warned;
}

// With a stored sign-in, every change of the library reaches the user's game list on the data
// service: get adds the game to it, and ldsoft games remove takes it out again.
TEST_F(TaskVerbs, LibraryChangesReachTheUsersGameListOnTheDataService) {
    ASSERT_EQ(Ldsoft("login demo demo").second, 0);
    auto listed = [&](uint32_t gid) {
        const std::string text = Read(StateDir() + "usergames.json");
        return std::regex_search(text, std::regex("[\\[\\s,]" + std::to_string(gid) + "[\\]\\s,]"));
    };
    auto [got, gotCode] = Ldsoft("get 1001 --yes");
    ASSERT_EQ(gotCode, 0) << got;
    EXPECT_TRUE(WaitUntil([&] { return listed(1001); }, 10000)) << Read(StateDir() + "usergames.json");
    auto [removed, removedCode] = Ldsoft("games remove 1001");
    EXPECT_EQ(removedCode, 0) << removed;
    EXPECT_NE(removed.find("removed 1001"), std::string::npos) << removed;
    EXPECT_TRUE(WaitUntil([&] { return !listed(1001); }, 10000)) << Read(StateDir() + "usergames.json");
}

// Game 1010 needs component 103. Without a Wine prefix the component's presence rule can never
// be met, so after its installation it is still missing: that is reported, but the game itself
// is installed and recorded, and the run says so with exit 0.
TEST_F(TaskVerbs, AComponentThatStaysMissingDoesNotFailTheGame) {
    ASSERT_EQ(Ldsoft("config set WinePrefix " + std::string(m_dir / "no-prefix")).second, 0);
    ASSERT_EQ(Ldsoft("login demo demo").second, 0);
    auto [out, code] = Ldsoft("get 1010 --yes");
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("game 1010 needs component 103"), std::string::npos) << out;
    EXPECT_NE(out.find("warning: 103: installed, but the component is still not found"), std::string::npos) << out;
    EXPECT_NE(out.find("1010: installed in " + SetupDir() + "Games/1010/"), std::string::npos) << out;
    EXPECT_TRUE(std::regex_search(Ldsoft("games").first, std::regex("\n1010  青瓦迷宫  ")));
    // The component waits in the list for the user, who may install it once Wine is set up.
    EXPECT_EQ(SavedStatus(103), "5") << Read(TaskFile());
}

TEST_F(TaskVerbs, AComponentInstalledIntoTheWinePrefixIsFoundThere) {
    // The configured prefix, not $WINEPREFIX or ~/.wine, is where the setup script must write.
    const std::string prefix = m_dir / "prefix";
    fs::create_directories(prefix);
    ASSERT_EQ(Ldsoft("config set WinePrefix " + prefix).second, 0);
    ASSERT_EQ(Ldsoft("login demo demo").second, 0);
    auto [out, code] = Ldsoft("get 1010 --yes");
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("game 1010 needs component 103"), std::string::npos) << out;
    EXPECT_NE(out.find("103: installed"), std::string::npos) << out;
    EXPECT_EQ(out.find("warning"), std::string::npos) << out;
    EXPECT_NE(Read(prefix + "/user.reg").find("\"Installed\"=dword:00000001"), std::string::npos);
    // Found installed, the component left the list; the next game needing it asks for nothing.
    EXPECT_EQ(SavedStatus(103), "") << Read(TaskFile());
    auto [again, againCode] = Ldsoft("get 1010 --yes");
    EXPECT_EQ(againCode, 0) << again;
    EXPECT_EQ(again.find("needs component"), std::string::npos) << again;
}

TEST_F(TaskVerbs, AGetKilledMidDownloadResumesTheSameTask) {
    ASSERT_EQ(Ldsoft("login fast fast").second, 0);
    const std::string package = SetupDir() + "Games/1003/" + BigPackage().second.name;
    const std::string first = m_dir / "first.log";
    pid_t get = Spawn({"get", "1003", "--yes"}, first);
    ASSERT_TRUE(WaitUntil([&] {
        std::vector<int64_t> counts = DownloadedCounts(Read(first));
        return FileExists(package + ".ld.cfg") && !counts.empty() && counts.back() >= 4 * 1048576;
    })) << Read(first);
    // The progress record: a 24-byte header, then one bit per durable 1024-byte piece. The kill
    // comes once the writer has synced and recorded a good part of what arrived.
    auto durableBytes = [&] {
        const std::string record = Read(package + ".ld.cfg");
        int64_t durable = 0;
        for (size_t i = 24; i < record.size(); ++i)
            durable += std::popcount(static_cast<unsigned char>(record[i])) * 1024;
        return durable;
    };
    EXPECT_TRUE(WaitUntil([&] { return durableBytes() >= 2 * 1048576; })) << Read(first);
    kill(get, SIGKILL);
    EXPECT_EQ(Wait(get), 128 + SIGKILL);
    EXPECT_NE(SavedStatus(kBigGame), "") << Read(TaskFile());
    const int64_t durable = durableBytes();
    ASSERT_GE(durable, 2 * 1048576);

    // The next run picks the task up where the package file stands: a second after its first
    // progress line it shows more than a fresh download at 1000 KB/s could have fetched.
    const std::string second = m_dir / "second.log";
    get = Spawn({"get", "1003", "--yes"}, second);
    ASSERT_TRUE(WaitUntil([&] { return DownloadedCounts(Read(second)).size() >= 2; })) << Read(second);
    EXPECT_NE(Read(second).find("resuming task 1003 ("), std::string::npos) << Read(second);
    EXPECT_GE(DownloadedCounts(Read(second))[1], durable) << Read(second);

    // Ctrl-C stops cleanly and keeps the task for the next run.
    kill(get, SIGINT);
    EXPECT_EQ(Wait(get), 130) << Read(second);
    EXPECT_NE(Read(second).find("run the same command again to resume"), std::string::npos);
    EXPECT_NE(SavedStatus(kBigGame), "");
    EXPECT_FALSE(fs::exists(ClientDir() + "Data/tasks.sock"));

    ASSERT_EQ(Ldsoft("login demo demo").second, 0);
    auto [out, code] = Ldsoft("get 1003 --yes");
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("resuming task 1003 ("), std::string::npos) << out;
    EXPECT_NE(Ldsoft("games").first.find("\n1003  雾港寻猫记  "), std::string::npos);
    EXPECT_FALSE(FileExists(package + ".ld.cfg"));
}

// A sign-in or sign-out in another ldsoft process changes the limit of the running download.
TEST_F(TaskVerbs, ARunningGetFollowsALoginOrLogoutElsewhere) {
    const std::string log = m_dir / "get.log";
    auto speedShown = [&] {
        std::smatch speed;
        const std::string tasks = Ldsoft("tasks").first;
        return std::regex_search(tasks, speed, std::regex("正在下载  [0-9.]+%  ([0-9.]+) KiB/s"))
                   ? std::stod(speed[1].str())
                   : -1.0;
    };

    // Signed in at 1000 KB/s; signing out holds the download to 150 KB/s again.
    ASSERT_EQ(Ldsoft("login fast fast").second, 0);
    pid_t get = Spawn({"get", "1003", "--yes"}, log);
    ASSERT_TRUE(WaitUntil([&] { return speedShown() > 400; })) << Read(log);
    auto [out, code] = Ldsoft("logout");
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("the running download tasks are held to 150 KB/s again"), std::string::npos) << out;
    // The meter averages over its last samples; a few seconds later it shows the cap.
    EXPECT_TRUE(WaitUntil(
        [&] {
            double shown = speedShown();
            return shown > 0 && shown < 170;
        },
        15000))
        << Ldsoft("tasks").first;

    // Signed out, the rest would take well over a minute; the demo account has no limit.
    std::vector<int64_t> counts = DownloadedCounts(Read(log));
    ASSERT_FALSE(counts.empty());
    ASSERT_GT(BigPackage().second.size - counts.back(), 150 * 1024 * 60) << "too little left to tell the limits apart";
    std::tie(out, code) = Ldsoft("login demo demo");
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("the running download tasks follow the new sign-in"), std::string::npos) << out;
    EXPECT_TRUE(WaitUntil([&] { return Read(log).find("1003: installed in ") != std::string::npos; }, 40000))
        << Read(log);
    EXPECT_EQ(Wait(get), 0) << Read(log);
}

TEST_F(TaskVerbs, TheVerbsChangeTheTaskFileWhenNoProcessOwnsIt) {
    const std::string games = SetupDir() + "Games/";
    fs::create_directories(games + "1003");
    ldtest::WriteFile(games + "1003/pkg.rar.ld", std::string(4000, 'x'));
    fs::create_directories(games + "1005");
    ldtest::WriteFile(games + "1005/other.rar.ld", "partial");
    WriteTaskFile("<task gid=\"1003\" type=\"0\" status=\"3\" errtype=\"0\" name=\"雾港寻猫记\" url=\"\" filepath=\"" +
                  games +
                  "1003/pkg.rar\" packagemd5=\"\" compids=\"\" recieved=\"1000\" size=\"4000\"/>\r\n"
                  "<task gid=\"3001\" type=\"2\" status=\"2\" errtype=\"0\" name=\"工具\" url=\"\" filepath=\"\" "
                  "packagemd5=\"\" compids=\"\" recieved=\"0\" size=\"0\" gameid=\"3001\" runfile=\"\" runparam=\"\" "
                  "ingamefolder=\"0\"/>\r\n"
                  "<task gid=\"1005\" type=\"0\" status=\"4\" errtype=\"3\" name=\"云上面馆\" url=\"\" filepath=\"" +
                  games + "1005/other.rar\" packagemd5=\"\" compids=\"\" recieved=\"0\" size=\"0\"/>\r\n");

    // Elapsed download times of 1003 and 3001 (little-endian byte count, then id and milliseconds).
    auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    const std::string elapsed = le32(16) + le32(1003) + le32(5000) + le32(3001) + le32(7000);
    ldtest::WriteFile(ClientDir() + "Data/elapse.dat", elapsed);

    auto [list, listCode] = Ldsoft("tasks");
    EXPECT_EQ(listCode, 0);
    // Looking at the list keeps what it did not change.
    EXPECT_EQ(Read(ClientDir() + "Data/elapse.dat"), elapsed);
    EXPECT_TRUE(std::regex_search(list, std::regex("^ID +TYPE +NAME +STATUS +DONE +SPEED +REMAINING\n"))) << list;
    EXPECT_TRUE(
        std::regex_search(list, std::regex("\n1003 +game +雾港寻猫记 +下载暂停 +25\\.0% +- +-\n3001 +tool +工具 +"
                                           "正在下载 +0\\.0% +.*\n1005 +game +云上面馆 +创建目录失败 +0\\.0%")))
        << list;

    const struct {
        std::string args;
        int code;
        std::string out;
        uint32_t gid;
        std::string savedStatus; // afterwards; empty: no such task
    } steps[] = {
        {"pause 3001", 0, "paused 3001\n", 3001, "3"},
        {"pause 1003", 1, "cannot be paused while its state is 下载暂停", 1003, "3"},
        {"resume 42", 1, "no task with id 42", 42, ""},
        {"delete 42", 1, "no task with id 42", 42, ""},
        {"delete 1005", 0, "deleted 1005 (files moved to the trash)\n", 1005, ""},
        {"delete 1003 --keep-files", 0, "deleted 1003 (files kept)\n", 1003, ""},
    };
    for (const auto& step : steps) {
        auto [out, code] = Ldsoft(step.args);
        EXPECT_EQ(code, step.code) << step.args << "\n" << out;
        EXPECT_NE(out.find(step.out), std::string::npos) << step.args << "\n" << out;
        EXPECT_EQ(SavedStatus(step.gid), step.savedStatus) << step.args << "\n" << Read(TaskFile());
    }
    // A deleted task's package folder goes to the trash; a task deleted with --keep-files keeps it.
    EXPECT_FALSE(fs::exists(games + "1005"));
    EXPECT_TRUE(IsDirectory(HomeTrashDir() + "/files/1005"));
    EXPECT_TRUE(FileExists(games + "1003/pkg.rar.ld"));

    // A resumed task starts again from its initialisation the next time the tasks run.
    ASSERT_EQ(Ldsoft("resume 3001"), std::make_pair(std::string("resumed 3001\n"), 0));
    EXPECT_EQ(SavedStatus(3001), "0") << Read(TaskFile());
    EXPECT_FALSE(fs::exists(ClientDir() + "Data/tasks.sock"));
}

TEST_F(TaskVerbs, TheVerbsReachARunningDaemonThroughItsSocket) {
    WriteTaskFile("<task gid=\"1003\" type=\"0\" status=\"0\" errtype=\"0\" name=\"雾港寻猫记\"/>\r\n");
    const std::string log = m_dir / "daemon.log";
    pid_t daemon = Spawn({"daemon"}, log);
    ASSERT_TRUE(WaitUntil([&] { return Read(log).find("until stopped") != std::string::npos; })) << Read(log);
    auto state = [&] {
        std::smatch match;
        std::string list = Ldsoft("tasks").first;
        return std::regex_search(list, match, std::regex("\n1003 +game +\\S+ +(\\S+)")) ? match[1].str() : list;
    };
    ASSERT_TRUE(WaitUntil([&] { return state() == "正在下载"; })) << state() << Read(log);
    // The daemon samples the states; on a busy machine its line may come a little after the list.
    ASSERT_TRUE(WaitUntil([&] { return Read(log).find(": 正在下载\n") != std::string::npos; }, 10000)) << Read(log);

    // One owner per data folder.
    for (const char* args : {"get 1003 --yes", "daemon"}) {
        auto [out, code] = Ldsoft(args);
        EXPECT_EQ(code, 1) << args;
        EXPECT_NE(out.find("another ldsoft process (get or daemon) runs the tasks"), std::string::npos) << out;
    }

    // Requests the owner refuses, and a client that sends too much, leave it serving.
    const std::pair<std::string, std::string> requests[] = {
        {"pause abc", "error bad request \"pause abc\"\n"},
        {"pause", "error bad request \"pause\"\n"},
        {"list 5", "error bad request \"list 5\"\n"},
        {"resume 1003 now", "error bad request \"resume 1003 now\"\n"},
        {"pause 77", "error no task with id 77\n"},
        {std::string(400, 'x'), ""}, // longer than a request may be: closed without an answer
    };
    for (const auto& [request, expected] : requests) {
        std::string answer;
        ASSERT_TRUE(SendRaw(request + "\n", &answer));
        EXPECT_EQ(answer, expected) << request;
    }
    EXPECT_EQ(Ldsoft("pause 1003"), std::make_pair(std::string("paused 1003\n"), 0));
    EXPECT_EQ(state(), "下载暂停");
    // The daemon shows the change (it looks at the tasks twice a second).
    EXPECT_TRUE(WaitUntil([&] { return Read(log).find(": 下载暂停\n") != std::string::npos; }, 5000)) << Read(log);
    EXPECT_EQ(Ldsoft("pause 1003").second, 1);
    EXPECT_EQ(Ldsoft("resume 1003"), std::make_pair(std::string("resumed 1003\n"), 0));
    EXPECT_TRUE(WaitUntil([&] { return state() == "正在下载"; })) << state();

    kill(daemon, SIGTERM);
    EXPECT_EQ(Wait(daemon), 0);
    const std::string out = Read(log);
    for (const char* line :
         {"1003 game 雾港寻猫记: 正在下载\n", "1003 game 雾港寻猫记: 下载暂停\n", "the task list is saved"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_FALSE(fs::exists(ClientDir() + "Data/tasks.sock"));
    // Stopped while downloading, the task is kept to go on at the next start.
    EXPECT_EQ(SavedStatus(kBigGame), "2") << Read(TaskFile());
    EXPECT_NE(Ldsoft("tasks").first.find("\n1003 "), std::string::npos);
}

// ldsoft get follows the package rule of the settings as the desktop client does: "1" keeps the
// package an installation came from, "2" deletes it once the game is installed.
TEST_F(TaskVerbs, GetKeepsOrDeletesThePackageAsTheSettingsSay) {
    auto package = [&] {
        std::ifstream file(ClientDir() + "Data/Games.dat");
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::smatch found;
        if (!std::regex_search(text, found, std::regex("<game [^>]*gid=\"1001\"[^>]*setupath=\"([^\"]*)\"")))
            return std::string();
        return found[1].str();
    };
    for (const std::string keep : {"1", "2"}) {
        SCOPED_TRACE("KeepGameArchive " + keep);
        ASSERT_EQ(Ldsoft("config set KeepGameArchive " + keep).second, 0);
        auto [out, code] = Ldsoft("get 1001 --yes --reinstall");
        ASSERT_EQ(code, 0) << out;
        const std::string path = package();
        ASSERT_FALSE(path.empty()) << "the library names no package of 1001";
        EXPECT_EQ(FileExists(path), keep == "1") << path;
    }
    // The others ask again (and --yes keeps).
    EXPECT_EQ(Ldsoft("config set KeepGameArchive 0").second, 0);
}

TEST_F(TaskVerbs, AFailedTaskEndsTheRunWithItsErrorText) {
    // A file where the install folder should be: the package folder cannot be made.
    const std::string blocked = m_dir / "blocked";
    ldtest::WriteFile(blocked, "not a folder");
    const struct {
        std::string setupDir;
        std::string args;
        uint32_t gid;
        std::string error;
    } cases[] = {
        // The data service knows no game 999999: that is said plainly, and never retried.
        {SetupDir(), "get 999999 --yes --no-retry", 999999, "ldsoft: 999999: 游戏不存在\n"},
        // A folder error is never retried, so the run ends without --no-retry.
        {blocked + "/games/", "get 1001 --yes", 1001, "ldsoft: 1001: 创建目录失败\n"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Ldsoft("config set SetupDir " + c.setupDir).second, 0);
        auto [out, code] = Ldsoft(c.args);
        EXPECT_EQ(code, 1) << c.args << "\n" << out;
        EXPECT_NE(out.find(c.error), std::string::npos) << c.args << "\n" << out;
        // The task stays in the list for a later resume.
        EXPECT_EQ(SavedStatus(c.gid), "4") << c.args;
    }
}

TEST(TaskVerbsCommandLine, HelpAndBadArguments) {
    ldtest::CCommandResult help = ldtest::RunShell(std::string(LDSOFT_BIN) + " --help");
    EXPECT_EQ(help.exitCode, 0);
    for (const char* usage :
         {"  get GID [--type game|tool|comp|web] [--yes|--no] [--no-retry] [--reinstall]\n", "  tasks\n",
          "  pause ID\n", "  resume ID\n", "  delete ID [--keep-files]\n", "  daemon [--yes|--no]\n"})
        EXPECT_NE(help.out.find(usage), std::string::npos) << usage;

    const std::pair<const char*, int> cases[] = {
        {"get", 2},     {"get abc", 1},       {"get 0", 1},          {"get 5 --type bogus", 1},
        {"get 5 6", 2}, {"get 5 --maybe", 2}, {"tasks now", 2},      {"pause", 2},
        {"pause x", 1}, {"resume 1 2", 2},    {"delete 1 --all", 2}, {"daemon --fast", 2},
    };
    for (const auto& [args, code] : cases)
        EXPECT_EQ(ldtest::RunShell(std::string(LDSOFT_BIN) + " " + args + " 2>/dev/null").exitCode, code) << args;
}

} // namespace
} // namespace ld
