/*
 * Exercises CInetFetch::Fetch against a CFaultServer that serves one JSON file and can be told to
 * answer with a chosen status or redirect, stall, or cut the body. Fetch returns true and fills
 * the body on success, and on failure the body comes back empty, replacing any earlier text. The
 * fixture's one server and one fetcher are reused across all cases of a test. An optional atomic
 * flag lets another thread cancel a fetch.
 */
#include "app/InetFetch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "support/FaultServer.h"

namespace ld {
namespace {

using Clock = std::chrono::steady_clock;
using ldtest::CFault;
using ldtest::CFaultServer;

class InetFetchTest : public ::testing::Test {
protected:
    InetFetchTest() { m_server.AddFile("/info.json", "{\"gid\":7}"); }

    CFaultServer m_server;
    CInetFetch m_fetch;
};

TEST_F(InetFetchTest, StatusRange) {
    struct Case {
        int status;
        bool ok;
    } cases[] = {{0, true}, {300, true}, {301, false}, {302, false}, {404, false}, {503, false}};
    for (const Case& c : cases) {
        // Status 0 means no fault. 3xx statuses also get a Location pointing back to the same
        // file, yet 301 and 302 still fail, while 300 counts as an answer carrying the server's
        // own body.
        m_server.SetFault("/info.json", {.status = c.status, .location = c.status / 100 == 3 ? "/info.json" : ""});
        // "stale" shows whether Fetch overwrites its output: every failing case expects it
        // emptied.
        std::string body = "stale";
        EXPECT_EQ(m_fetch.Fetch(m_server.Url("/info.json"), body), c.ok) << c.status;
        if (c.status == 0) {
            EXPECT_EQ(body, "{\"gid\":7}");
        }
        if (c.status == 300) {
            EXPECT_EQ(body, "status 300\n");
        }
        if (!c.ok) {
            EXPECT_TRUE(body.empty()) << c.status;
        }
    }
    m_fetch.Close();
}

TEST_F(InetFetchTest, EmptyBodyIsAnAnswer) {
    m_server.AddFile("/empty", "");
    std::string body = "stale";
    EXPECT_TRUE(m_fetch.Fetch(m_server.Url("/empty"), body));
    EXPECT_TRUE(body.empty());
}

TEST_F(InetFetchTest, StalledServerIsGivenUpAfterThreeSeconds) {
    struct Case {
        const char* name;
        CFault fault;
    } cases[] = {
        {"no answer", {.stallBeforeHeaderMs = 10000}},
        {"body stops", {.cutAfter = 3, .stallAtCutMs = 10000}},
    };
    for (const Case& c : cases) {
        m_server.SetFault("/info.json", c.fault);
        std::string body;
        auto begin = Clock::now();
        EXPECT_FALSE(m_fetch.Fetch(m_server.Url("/info.json"), body)) << c.name;
        auto elapsed = Clock::now() - begin;
        // The 2500 to 6000 ms window brackets a three-second give-up, both when no header arrives
        // and when the body stops after 3 bytes.
        EXPECT_GE(elapsed, std::chrono::milliseconds(2500)) << c.name;
        EXPECT_LT(elapsed, std::chrono::milliseconds(6000)) << c.name;
    }
}

TEST_F(InetFetchTest, CancelEndsAFetchThatWaitsForTheServer) {
    m_server.SetFault("/info.json", {.stallBeforeHeaderMs = 20000});
    std::atomic<bool> cancel{false};
    std::thread canceller([&cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    std::string body = "stale";
    auto begin = Clock::now();
    EXPECT_FALSE(m_fetch.Fetch(m_server.Url("/info.json"), body, &cancel));
    // Without the flag the fetch would end only at the 3-second stall timeout.
    EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(2500));
    EXPECT_TRUE(body.empty());
    canceller.join();

    // An unset flag lets the fetch run as usual.
    m_server.ClearFaults();
    cancel = false;
    EXPECT_TRUE(m_fetch.Fetch(m_server.Url("/info.json"), body, &cancel));
    EXPECT_EQ(body, "{\"gid\":7}");
}

} // namespace
} // namespace ld
