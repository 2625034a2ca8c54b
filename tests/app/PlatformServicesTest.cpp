/*
 * Tests the service helpers against an httplib server on loopback. IsAcceptedStatus decides which
 * HTTP statuses count under the Reply and ShortFetch ranges. FetchService performs a GET, or a
 * form POST when postBody is set, and returns the reply text, while FetchServiceJson also requires
 * that reply to parse as a JSON object. The fixture starts the server on a free port in its own
 * thread and waits until it runs; TearDown stops and joins it.
 */
#include "app/PlatformServices.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace ld {
namespace {

// A data service on loopback whose answers the test chooses.
class ServiceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The status comes from the path, so /status/404 answers 404 with a valid JSON body,
        // showing that the status alone decides.
        m_server.Get("/status/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            res.set_content("{\"ok\":1}", "application/json");
        });
        m_server.Get("/body", [](const httplib::Request& req, httplib::Response& res) {
            // /body echoes the text query parameter as the reply, letting each case choose the
            // exact bytes.
            res.set_content(req.get_param_value("text"), "application/json");
        });
        m_server.Get("/stall", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            res.set_content("{}", "application/json");
        });
        m_server.Post("/post", [this](const httplib::Request& req, httplib::Response& res) {
            m_posted = req.body;
            m_postedType = req.get_header_value("Content-Type");
            res.set_content("{\"result\":\"ok\"}", "application/json");
        });
        // bind_to_any_port picks a free port, and listen_after_bind then serves on the thread
        // started below.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // Waiting until the server runs keeps the first request from racing the server start.
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void TearDown() override {
        m_server.stop();
        m_thread.join();
    }
    std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::string m_posted, m_postedType;
};

TEST(PlatformServices, AcceptedStatusRanges) {
    // Reply accepts 200 through 299, and ShortFetch also takes 300; every other listed status,
    // including 0, fails both.
    const std::tuple<long, bool, bool> cases[] = {
        {199, false, false}, {200, true, true},   {206, true, true},   {299, true, true},
        {300, false, true},  {301, false, false}, {404, false, false}, {0, false, false},
    };
    for (const auto& [status, reply, shortFetch] : cases) {
        EXPECT_EQ(IsAcceptedStatus(status, EStatusRange::Reply), reply) << status;
        EXPECT_EQ(IsAcceptedStatus(status, EStatusRange::ShortFetch), shortFetch) << status;
    }
}

TEST_F(ServiceFixture, OnlyAcceptedStatusesAreAnswers) {
    EXPECT_TRUE(FetchServiceJson(Url("/status/200")));
    EXPECT_FALSE(FetchServiceJson(Url("/status/404")));
    EXPECT_FALSE(FetchServiceJson(Url("/status/503")));
    EXPECT_FALSE(FetchServiceJson(Url("/status/300")));
    CServiceRequest shortFetch;
    shortFetch.url = Url("/status/300");
    shortFetch.accept = EStatusRange::ShortFetch;
    // The same 300 reply that FetchServiceJson rejects counts as an answer when the request asks
    // for ShortFetch.
    EXPECT_TRUE(FetchService(shortFetch));
}

TEST_F(ServiceFixture, RepliesThatAreNotJsonObjectsAreNoAnswer) {
    const std::pair<std::string, bool> cases[] = {
        {"{\"gid\":12,\"name\":\"\xE6\xB8\xB8\xE6\x88\x8F\"}", true},
        {"[1,2]", false},
        {"", false},
        {"not json", false},
        {"{\"a\":", false},
        {std::string(100000, '['), false},
    };
    for (const auto& [text, ok] : cases) {
        auto json = FetchServiceJson(Url("/body?text=" + httplib::detail::encode_query_param(text)));
        EXPECT_EQ(json.has_value(), ok) << text.substr(0, 40);
    }
    auto json = ParseJsonObject("{\"gid\":12}");
    ASSERT_TRUE(json);
    EXPECT_EQ((*json)["gid"].asInt(), 12);
}

TEST_F(ServiceFixture, UnreachableOrStalledServicesAreNoAnswer) {
    // A port nobody listens on: bound once, then closed.
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    // The socket is bound to loopback with port 0, so the kernel picks a free port, which
    // getsockname reads back. Closing the socket leaves that port with no listener, so the fetch
    // cannot connect.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);
    close(sock);
    EXPECT_FALSE(FetchServiceJson("http://127.0.0.1:" + std::to_string(port) + "/"));
    EXPECT_FALSE(FetchServiceJson("not a url"));

    CServiceRequest stalled;
    stalled.url = Url("/stall");
    // The /stall handler waits 2.5 s, so a 1-second timeout must make FetchService give up before
    // 2 s.
    stalled.timeoutSeconds = 1;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(FetchService(stalled));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(ServiceFixture, PostSendsTheBody) {
    CServiceRequest post;
    post.url = Url("/post");
    post.postBody = "username=demo&password=demo";
    auto reply = FetchService(post);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, "{\"result\":\"ok\"}");
    EXPECT_EQ(m_posted, "username=demo&password=demo");
    // The posted body arrives unchanged and carries the form content type.
    EXPECT_EQ(m_postedType, "application/x-www-form-urlencoded");
}

} // namespace
} // namespace ld
