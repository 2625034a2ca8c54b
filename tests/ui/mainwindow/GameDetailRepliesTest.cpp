// ldplatform's info-cache replies as the client fetches and reads them: the real platform on
// loopback, the client's CInfoCache over its service table, the detail page's reply reader.
#include <gtest/gtest.h>
#include <httplib.h>
#include <json/json.h>

#include <filesystem>
#include <set>

#include "app/InetFetch.h"
#include "app/ServiceTable.h"
#include "library/InfoCache.h"
#include "tools/PlatformFixture.h"
#include "ui/mainwindow/GameDetailData.h"

namespace ld {
namespace {

Json::Value ParseArray(const std::string& text) {
    Json::Value root;
    std::istringstream in(text);
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, &errors)) << text;
    EXPECT_TRUE(root.isArray()) << text;
    return root;
}

class GameDetailRepliesTest : public LdplatformTest {
protected:
    void SetUp() override {
        Start();
        std::filesystem::create_directories(ClientDir() + "Cfg");
        std::filesystem::copy_file(StateDir() + "GConfig.cfg", ClientDir() + "Cfg/GConfig.cfg");
        m_table = std::make_unique<CServiceTable>(ClientDir());
        CInfoCache::Options options;
        options.baseDir = ClientDir() + "GamesInfo/";
        options.serviceValue = [this](const std::string& key) { return m_table->Get(key); };
        options.notify = [](uint32_t) {};
        m_cache = std::make_unique<CInfoCache>(options);
    }

    // The answer of a GET on one of the platform's hosts.
    std::string Get(const char* role, const std::string& path) {
        httplib::Client client("127.0.0.1", m_ports[role]);
        auto res = client.Get(path);
        return res && res->status == 200 ? res->body
                                         : std::string("<status ") + (res ? std::to_string(res->status) : "none") + ">";
    }

    std::unique_ptr<CServiceTable> m_table;
    std::unique_ptr<CInfoCache> m_cache;
};

TEST_F(GameDetailRepliesTest, EveryCachedReplyReadsAsRowsThePageShows) {
    // Game 1001 has a tool of its own in the catalogue; 1002 has none.
    for (uint32_t gid : {1001u, 1002u, 2001u})
        ASSERT_EQ(m_cache->Refresh(gid), 6) << gid;

    for (uint32_t gid : {1001u, 1002u, 2001u}) {
        SCOPED_TRACE(gid);
        std::set<uint32_t> ids;
        for (int kind : {CInfoCache::kRaiders, CInfoCache::kModifier, CInfoCache::kPatch}) {
            const Json::Value rows = ParseArray(ReplyArrayScript(m_cache->ReadInfo(kind, gid)));
            if (kind == CInfoCache::kRaiders) EXPECT_GE(rows.size(), 2u) << "every game has guides";
            for (const Json::Value& row : rows) {
                ASSERT_TRUE(row["id"].isUInt() && row["title"].isString() && row["url"].isString()) << row;
                EXPECT_TRUE(ids.insert(row["id"].asUInt()).second) << "ids repeat: " << row;
                // The row's link opens a page about it.
                const std::string url = row["url"].asString();
                const std::string path = url.substr(url.find('/', std::string("http://").size()));
                EXPECT_NE(Get("content", path).find(row["title"].asString()), std::string::npos) << url;
            }
        }
        for (int kind : {CInfoCache::kRanking, CInfoCache::kPlayingUsers}) {
            const Json::Value rows = ParseArray(ReplyArrayScript(m_cache->ReadInfo(kind, gid)));
            EXPECT_GE(rows.size(), 1u);
            EXPECT_LE(rows.size(), kind == CInfoCache::kRanking ? 3u : 8u); // the table's rows=3 and rows=8
            for (const Json::Value& row : rows)
                EXPECT_TRUE(row["uid"].isInt() && row["username"].isString() && row["onlinec"].isUInt()) << row;
            if (kind == CInfoCache::kRanking) {
                for (Json::ArrayIndex i = 1; i < rows.size(); ++i)
                    EXPECT_GE(rows[i - 1]["onlinec"].asUInt(), rows[i]["onlinec"].asUInt()) << "longest first";
            }
        }
    }
    // The tools tab holds the catalogue's tool for its game, under the id its download uses.
    EXPECT_EQ(ReplyArrayScript(m_cache->ReadInfo(CInfoCache::kTools, 1001)),
              R"([{"id":3001,"title":"竹林邮差存档助手"}])");
    EXPECT_EQ(ReplyArrayScript(m_cache->ReadInfo(CInfoCache::kTools, 1002)), "[]");
    // Different games, different pages.
    EXPECT_NE(m_cache->ReadInfo(CInfoCache::kRaiders, 1001), m_cache->ReadInfo(CInfoCache::kRaiders, 1002));
}

TEST_F(GameDetailRepliesTest, RepliesAreTheSameAtEveryAsk) {
    ASSERT_EQ(m_cache->Refresh(1003), 6);
    for (int kind : {CInfoCache::kRanking, CInfoCache::kRaiders, CInfoCache::kTools, CInfoCache::kPlayingUsers,
                     CInfoCache::kModifier, CInfoCache::kPatch}) {
        const std::string first = m_cache->ReadInfo(kind, 1003);
        const std::string url = CInfoCache::FormatUrl(m_table->Get(CInfoCache::ServiceKey(kind)), 1003);
        std::string again;
        ASSERT_TRUE(CInetFetch().Fetch(url, again)) << url;
        EXPECT_EQ(again, first) << CInfoCache::FileName(kind);
    }
    // Unknown games and ids that are no numbers get empty lists, never an error page.
    for (const char* path : {"/api.php?mod=gameres&act=getlist&type=raiders&gid=999999",
                             "/api.php?mod=gameres&act=getlist&type=raiders&gid=abc",
                             "/api.php?mod=gameres&act=getlist&type=other&gid=1001"})
        EXPECT_EQ(Get("content", path), "[]") << path;
    EXPECT_EQ(Get("user", "/api/ldclient/lsonlinec?rows=3&gid=3001"), "[]") << "a tool is no game";
}

TEST_F(GameDetailRepliesTest, SignedInUsersGetTheirPlayTime) {
    httplib::Client users("127.0.0.1", m_ports["user"]);
    auto login = users.Post("/uapi/login", "username=demo&password=demo", "application/x-www-form-urlencoded");
    ASSERT_TRUE(login && login->status == 200);
    Json::Value answer;
    std::istringstream in(login->body);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &answer, nullptr));
    const std::string code = answer["appauth"].asString();
    ASSERT_FALSE(code.empty()) << login->body;

    const std::string pattern = m_table->Get("GetPlayTimeCount");
    std::string body;
    ASSERT_TRUE(CInetFetch().Fetch(PlayTimeUrl(pattern, 1001, code), body));
    const std::optional<std::string> script = PlayTimeScript(body);
    ASSERT_TRUE(script) << body;
    EXPECT_NE(*script, "RES.gamePlayTime('0', '0');") << "a played game has a time and a count";

    // A code nobody is signed in with gets no play time; the page keeps "just started".
    ASSERT_TRUE(CInetFetch().Fetch(PlayTimeUrl(pattern, 1001, "not-a-code"), body));
    EXPECT_FALSE(PlayTimeScript(body)) << body;
}

} // namespace
} // namespace ld
