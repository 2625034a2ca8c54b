// Runs the real ldsoft binary the way scripts and users do.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>

#include <thread>

#include <array>
#include <cstdio>
#include <filesystem>

#include "app/Config.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"

namespace ld {
namespace {

using CRun = ldtest::CCommandResult;

// Runs ldsoft with `args` (already shell-quoted), capturing stdout; stderr goes to the test log.
CRun Ldsoft(const std::string& args) {
    // The arguments are appended unquoted, so each test quotes values itself and can add
    // redirections such as 2>/dev/null to the same shell line.
    std::string command = std::string(LDSOFT_BIN) + " " + args;
    return ldtest::RunShell(command);
}

TEST(Cli, ConfigSetWritesExactlyWhatTheClientWrites) {
    ldtest::CTempDir cli, lib;
    // The name mixes non-ASCII UTF-8 bytes with the characters <, & and >, so both the config
    // file's escaping and the shell's single quotes are exercised.
    const std::string name = "\xE7\x8E\xA9\xE5\xAE\xB6 <&>";
    ASSERT_EQ(Ldsoft("--data-dir " + cli.Path() + " config set UserName '" + name + "'").exitCode, 0);

    // The same change made in-process, as the client in ldsoft's folder would make it.
    std::string bin = LDSOFT_BIN;
    // This in-process configuration writes to a second, separate folder, so the two resulting
    // files can be compared byte for byte.
    CConfig config(lib.Path());
    config.Load();
    // The binary records its own folder as ModulePath on every start, so the in-process copy is
    // given the same value: for a binary at /build/ldsoft, rfind keeps "/build/" with its trailing
    // slash.
    config.Set("ModulePath", bin.substr(0, bin.rfind('/') + 1), false);
    ASSERT_TRUE(config.Set("UserName", name, true));
    // The files must match byte for byte, so any difference in order, escaping or line endings
    // between the CLI and the client shows up here.
    EXPECT_EQ(ldtest::ReadFile(cli / "Cfg/LDConfig.cfg"), ldtest::ReadFile(lib / "Cfg/LDConfig.cfg"));

    CRun get = Ldsoft("--data-dir " + cli.Path() + " config get UserName");
    EXPECT_EQ(get.exitCode, 0);
    // get prints the stored value followed by one newline, with the escaping undone.
    EXPECT_EQ(get.out, name + "\n");
}

TEST(Cli, EnvironmentAndOptionNameTheSameFolder) {
    ldtest::CTempDir dir;
    // The --data-dir=PATH form is used here, and --data-dir PATH in the other tests.
    ASSERT_EQ(Ldsoft("--data-dir=" + dir.Path() + " config set AppMin True").exitCode, 0);
    EXPECT_EQ(Ldsoft("config get AppMin").exitCode, 1); // the test's own data folder has no AppMin
    CRun viaEnv = Ldsoft("config get AppMin");
    // setenv changes this test process's environment, which the shell started by the next call
    // inherits, so only the run after it sees the folder.
    setenv("LDSOFT_DATA_DIR", dir.Path().c_str(), 1);
    CRun withEnv = Ldsoft("config get AppMin");
    EXPECT_EQ(withEnv.out, "True\n");
    EXPECT_NE(viaEnv.out, withEnv.out);
}

TEST(Cli, ErrorsAndHelp) {
    ldtest::CTempDir dir;
    const std::pair<std::string, int> cases[] = {
        {"--help", 0},
        {"--version", 0},
        {"", 2},
        {"frobnicate", 1},
        {"--bogus", 1},
        {"config", 2},
        {"config get", 2},
        {"config get NoSuchKey", 1},
        {"config set 'bad name' x", 1},
        {"config set '<x>' x", 1},
        {"config list", 0},
    };
    // All cases share one data folder and discard stderr; from the expectations, a missing verb or
    // argument gives 2, while an unknown verb, an unknown option, a missing key or a bad key gives
    // 1.
    for (const auto& [args, code] : cases)
        EXPECT_EQ(Ldsoft("--data-dir " + dir.Path() + " " + args + " 2>/dev/null").exitCode, code) << args;
    // Only stdout is captured, so the version line must go there and not to stderr.
    EXPECT_EQ(Ldsoft("--version").out, "ldsoft " + ProgramVersionName() + "\n");
}

// `config set` stores only what the setting's readers can read: an unknown key, a value outside
// the key's values and a setting the client makes at every start are refused and change nothing;
// a relative folder is made absolute against the directory ldsoft runs in.
TEST(Cli, ConfigSetRefusesWhatNoReaderTakesAndMakesFoldersAbsolute) {
    ldtest::CTempDir dir, work;
    // The path is canonicalised so the expected absolute paths match the directory ldsoft sees
    // after the cd into it, even when the temporary folder is reached through a symlink.
    const std::string real = std::filesystem::canonical(work.Path()).string();
    // Expected values show the normalisation: "./a/../b//c/" run in real becomes real + "/b/c/",
    // and every accepted folder ends in a single slash.
    const struct {
        std::string key, value;
        int code;
        std::string stored; // "" when nothing may be stored
    } cases[] = {
        {"SetupDir", "relative/dir", 0, real + "/relative/dir/"},
        {"SetupDir", "./a/../b//c/", 0, real + "/b/c/"},
        {"SetupDir", "/abs/Games", 0, "/abs/Games/"},
        {"SetupDir", "/data/游戏", 1, ""},
        {"SetupDir", "", 1, ""},
        {"WinePrefix", "pfx", 0, real + "/pfx/"},
        {"Debug", "maybe", 1, ""},
        {"Debug", "true", 1, ""}, // its reader takes "True" only
        {"Debug", "True", 0, "True"},
        {"MaxDownSpeed", "5", 1, ""},
        {"MaxDownSpeed", "1001", 1, ""},
        {"MaxDownSpeed", "300", 0, "300"},
        {"KeepGameArchive", "3", 1, ""},
        {"KeepGameArchive", "2", 0, "2"},
        {"BossKey", "81+6", 0, "81+6"},
        {"BossKey", "Ctrl+Q", 1, ""},
        {"AutoLogin", "maybe", 1, ""},
        {"UserID", "-1", 1, ""},
        {"ModulePath", "/tmp/", 1, ""},
        {"NoSuchKey", "x", 1, ""},
        {"setupdir", "/abs", 1, ""}, // keys are exact
    };
    // Each case writes to its own numbered folder (dir/0, dir/1 and so on), so the absence of a
    // config file tells whether that case alone was refused.
    int index = 0;
    for (const auto& c : cases) {
        const std::string data = dir.Path() + "/" + std::to_string(index++);
        // The cd makes relative folder values resolve against real and not against the test
        // runner's working directory.
        const CRun run = ldtest::RunShell("cd " + real + " && " + LDSOFT_BIN + " --data-dir " + data + " config set " +
                                          c.key + " '" + c.value + "' 2>/dev/null");
        SCOPED_TRACE(c.key + " " + c.value);
        EXPECT_EQ(run.exitCode, c.code);
        CConfig config(data);
        config.Load();
        if (c.code == 0) {
            EXPECT_EQ(config.Get(c.key), c.stored);
        } else {
            // Refused: the file is not even written.
            EXPECT_FALSE(std::filesystem::exists(data + "/Cfg/LDConfig.cfg"));
        }
    }
    // The refusal names what the key takes.
    const CRun debug = Ldsoft("--data-dir " + dir.Path() + " config set Debug maybe 2>&1");
    // Here 2>&1 merges the refusal message into the captured output so its wording can be
    // searched.
    EXPECT_NE(debug.out.find("True or False"), std::string::npos) << debug.out;
}

TEST(Cli, UnwritableDataFolderFailsClearly) {
    ldtest::CTempDir dir;
    // A plain file named Cfg stands where ldsoft must create its Cfg folder, so writing the config
    // file cannot succeed.
    ldtest::WriteFile(dir / "Cfg", "a file where the folder should be");
    EXPECT_EQ(Ldsoft("--data-dir " + dir.Path() + " config set AppMin True 2>/dev/null").exitCode, 1);
}

TEST(Cli, CrashReporterUploadsTheRecordToTheConfiguredDataService) {
    httplib::Server server;
    std::string type;
    httplib::MultipartFormDataMap parts;
    // The handler copies the Content-Type header and the multipart parts into locals owned by the
    // test, which are read once the server thread has been joined.
    server.Post("/interface/ldsoft/bugreport", [&](const httplib::Request& req, httplib::Response&) {
        type = req.get_header_value("Content-Type");
        parts = req.files;
    });
    // Binding to any free port on the loopback address keeps parallel test runs apart; the port
    // then goes into the origin written below.
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });

    ldtest::CTempDir dir;
    ASSERT_EQ(Ldsoft("--data-dir " + dir.Path() + " config set UserID 4321").exitCode, 0);
    std::string origin = "http://127.0.0.1:" + std::to_string(port);
    // The data-service addresses in GConfig.cfg point at the local server, and the test expects
    // the upload at /interface/ldsoft/bugreport on that same origin.
    ldtest::WriteFile(dir / "Cfg/GConfig.cfg",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Config>\r\n<GetVerLibIF>" + origin +
                          "/interface/ldsoft/getgamelib</GetVerLibIF>\r\n"
                          "<GameInfoIF>" +
                          origin + "/x?gid=</GameInfoIF>\r\n</Config>\r\n");
    ldtest::WriteFile(dir / "Log/1700000000.dmp", "crash record");
    CRun run = Ldsoft("--data-dir " + dir.Path() + " --crash-report " + dir.Path() + "Log/1700000000.dmp 2>/dev/null");
    // RunShell has already waited for ldsoft, so stopping here cannot cut off the upload; join
    // then makes type and parts safe to read.
    server.stop();
    thread.join();

    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(type, "multipart/form-data; boundary=7C41D0E29B3A4F68A51E0D2C93B8F6A4");
    ASSERT_EQ(parts.size(), 3u);
    for (const char* name : {"m", "withinfo", "file"})
        ASSERT_EQ(parts.count(name), 1u) << name;
    EXPECT_EQ(parts.find("m")->second.content, "upload");
    // The part ends in the UserID 4321 that was set through the CLI above.
    EXPECT_EQ(parts.find("withinfo")->second.content, "v123-4321");
    EXPECT_EQ(parts.find("file")->second.filename, "1700000000.dmp");
    EXPECT_EQ(parts.find("file")->second.content_type, "image/jpg");
    EXPECT_EQ(parts.find("file")->second.content, "crash record");
}

} // namespace
} // namespace ld
