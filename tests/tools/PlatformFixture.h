// The ldplatform process as the demo and the integration tests run it: the real program on free
// ports with a fresh state folder and client data folder.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <json/json.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/RunCommand.h"
#include "support/TempDir.h"

extern char** environ;

namespace ld {

inline constexpr size_t kChunk = 16777216;

struct PackageFile {
    std::string name;
    int64_t size = 0;
    std::string digest;
};

struct Game {
    uint32_t gid = 0;
    std::string name;
    std::string alias;
    int64_t size = 0;
    std::vector<PackageFile> files;
};

// Runs a command line and returns its standard output and exit status.
inline std::pair<std::string, int> RunCommand(const std::string& command) {
    ldtest::CCommandResult result = ldtest::RunShell(command);
    return {result.out, result.exitCode};
}

class LdplatformTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "ldplatform did not stop cleanly";
        close(m_out);
    }

    std::string StateDir() const { return m_dir / "state/"; }
    std::string ClientDir() const { return m_dir / "client/"; }
    std::string PackagePath(const std::string& name) const { return StateDir() + "packages/" + name; }

    // Starts ldplatform and reads the ports from its "serving on" line. With `clientData`, its
    // table's data paths point into ClientDir(); without, it leaves them out.
    void Start(bool clientData = true) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<std::string> args = {LDPLATFORM_BIN, "--state", StateDir()};
        if (clientData) args.insert(args.end(), {"--client-data", ClientDir()});
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&m_pid, LDPLATFORM_BIN, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        m_out = fds[0];
        std::string line;
        char c;
        pollfd p{m_out, POLLIN, 0};
        while (line.find('\n') == std::string::npos && poll(&p, 1, 30000) > 0 && read(m_out, &c, 1) == 1)
            line += c;
        ASSERT_EQ(line.rfind("ldplatform: serving on ", 0), 0u) << line;
        m_servingLine = line;
        for (const char* role : {"data", "user", "content", "portal", "webgame", "packages"}) {
            size_t at = line.find(std::string(" ") + role + "=");
            ASSERT_NE(at, std::string::npos) << role;
            m_ports[role] = std::atoi(line.c_str() + at + std::strlen(role) + 2);
            EXPECT_GT(m_ports[role], 0) << role;
        }
    }

    std::vector<Game> ReadCatalogue() const {
        Json::Value root;
        std::istringstream in(ldtest::ReadFile(StateDir() + "games.json"));
        std::string errors;
        EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, &errors)) << errors;
        std::vector<Game> games;
        for (const Json::Value& item : root["games"]) {
            Game game{item["gid"].asUInt(), item["name"].asString(), item["alias"].asString(), item["size"].asInt64()};
            for (const Json::Value& f : item["files"])
                game.files.push_back({f["name"].asString(), f["size"].asInt64(), f["digest"].asString()});
            games.push_back(std::move(game));
        }
        return games;
    }

    // The one package larger than a chunk.
    std::pair<std::string, PackageFile> BigPackage() const {
        for (const Game& game : ReadCatalogue())
            for (const PackageFile& file : game.files)
                if (file.size > static_cast<int64_t>(kChunk)) return {game.name, file};
        ADD_FAILURE() << "no package above 16 MiB";
        return {};
    }

    std::string PackageUrl(const std::string& name) {
        return "http://127.0.0.1:" + std::to_string(m_ports["packages"]) + "/" + name;
    }

    // Fetches the file a version reply's "url" names, which must lie on the data service.
    void FetchFromDataService(httplib::Client& data, const std::string& url, std::string& body) {
        const std::string origin = "http://127.0.0.1:" + std::to_string(m_ports["data"]) + "/";
        ASSERT_EQ(url.rfind(origin, 0), 0u) << url;
        auto file = data.Get(url.substr(origin.size() - 1).c_str());
        ASSERT_TRUE(file) << url;
        ASSERT_EQ(file->status, 200) << url;
        body = file->body;
    }

    // The UDP port of the statistics server, from the "stat=" field of the serving line.
    int StatPort() const {
        size_t at = m_servingLine.find(" stat=");
        return at == std::string::npos ? -1 : std::atoi(m_servingLine.c_str() + at + 6);
    }

    // Stops the running platform as TearDown does, so that a test can start it again.
    void StopPlatform() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "ldplatform did not stop cleanly";
        close(m_out);
        m_pid = -1;
        m_out = -1;
    }

    ldtest::CTempDir m_dir;
    std::string m_servingLine;
    pid_t m_pid = -1;
    int m_out = -1;
    std::map<std::string, int> m_ports;
};

} // namespace ld
