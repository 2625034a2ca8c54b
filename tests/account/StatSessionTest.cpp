// The statistics of a running session: `ldsoft daemon` over a client folder whose service table
// is ldplatform's registers the installation, keeps its number in the configuration, and still
// stops within the session's limit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tools/PlatformFixture.h"

namespace ld {
namespace {

// The session's stop limit (CClientSession::kStopLimitMs; the session layer is above this one).
constexpr int kStopLimitMs = 2000;

class StatSession : public LdplatformTest {
protected:
    // Registrations and hellos of every installation the platform knows.
    std::pair<int, int> Totals() {
        Json::Value root;
        std::istringstream in(ldtest::ReadFile(StateDir() + "stats-records.json"));
        Json::CharReaderBuilder builder;
        std::string errors;
        std::pair<int, int> totals{0, 0};
        if (!Json::parseFromStream(builder, in, &root, &errors)) return totals;
        for (const std::string& key : root.getMemberNames()) {
            totals.first += root[key]["registrations"].asInt();
            totals.second += root[key]["hellos"].asInt();
        }
        return totals;
    }
};

TEST_F(StatSession, DaemonRegistersAndKeepsItsInstallationNumber) {
    Start();
    std::filesystem::create_directories(ClientDir() + "Cfg");
    std::filesystem::copy_file(StateDir() + "GConfig.cfg", ClientDir() + "Cfg/GConfig.cfg");
    const auto config = [&] { return ldtest::ReadFile(ClientDir() + "Cfg/LDConfig.cfg"); };
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "new installation" : "known installation");
        const pid_t daemon =
            ldtest::SpawnLogged({LDSOFT_BIN, "--data-dir", ClientDir(), "daemon", "--no"}, m_dir / "daemon.log");
        ASSERT_GT(daemon, 0);
        // The first run registers; the second says hello with the saved number.
        const std::pair<int, int> wanted = run == 0 ? std::pair{1, 0} : std::pair{1, 1};
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Totals() != wanted && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(Totals(), wanted) << ldtest::ReadFile(StateDir() + "stats-records.json");
        const auto stopAt = std::chrono::steady_clock::now();
        ASSERT_EQ(kill(daemon, SIGINT), 0);
        int status = 0;
        ASSERT_EQ(waitpid(daemon, &status, 0), daemon);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopAt).count();
        EXPECT_LT(ms, kStopLimitMs) << ldtest::ReadFile(m_dir / "daemon.log");
        EXPECT_NE(config().find("<UserID>1</UserID>"), std::string::npos) << config();
    }
}

} // namespace
} // namespace ld
