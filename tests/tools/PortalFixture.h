// The portal tests' fixture: ldplatform started in a temporary folder, a client for its portal
// and what the tests read from the platform (the catalogue's entries, the sign-in answers).
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "PlatformFixture.h"

namespace ld {

// Attribute text as the browser hands it to the script engine.
inline std::string UnescapeHtml(std::string text) {
    const std::pair<const char*, const char*> entities[] = {
        {"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
    for (const auto& [entity, plain] : entities) {
        const std::string from = entity;
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
            text.replace(at, from.size(), plain);
    }
    return text;
}

class PortalTest : public LdplatformTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Start());
        m_portal = std::make_unique<httplib::Client>("127.0.0.1", m_ports["portal"]);
    }

    // Task type of every catalogue entry, from games.json.
    std::map<uint32_t, int> TaskTypes() const {
        Json::Value root;
        std::istringstream in(ldtest::ReadFile(StateDir() + "games.json"));
        std::string errors;
        EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, &errors)) << errors;
        std::map<uint32_t, int> types;
        for (const Json::Value& item : root["games"])
            types[item["gid"].asUInt()] = item["type"].asInt();
        return types;
    }

    // GET on the portal that must answer 200; returns the body.
    std::string Page(const std::string& path, const char* type = "text/html; charset=utf-8") {
        auto res = m_portal->Get(path.c_str());
        if (!res) {
            ADD_FAILURE() << path << ": no answer";
            return {};
        }
        EXPECT_EQ(res->status, 200) << path;
        EXPECT_EQ(res->get_header_value("Content-Type"), type) << path;
        return res->body;
    }

    // Every entry of every kind of games.json.
    struct Entry {
        uint32_t gid = 0;
        int type = 0;
        std::string name;
        uint32_t forGid = 0;
    };
    std::vector<Entry> Entries() const {
        Json::Value root;
        std::istringstream in(ldtest::ReadFile(StateDir() + "games.json"));
        std::string errors;
        EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, &errors)) << errors;
        std::vector<Entry> entries;
        for (const char* kind : {"games", "webgames", "tools", "components"})
            for (const Json::Value& item : root[kind])
                entries.push_back({item["gid"].asUInt(), item["type"].asInt(), item["name"].asString(),
                                   item.get("forgid", 0).asUInt()});
        return entries;
    }

    std::string PortalOrigin() const { return "http://127.0.0.1:" + std::to_string(m_ports.at("portal")); }

    // Signs `name` in at the user service and returns the answer's text.
    std::string SignInAnswer(const std::string& body) {
        httplib::Client user("127.0.0.1", m_ports["user"]);
        auto res = user.Post("/uapi/login", body, "application/x-www-form-urlencoded");
        EXPECT_TRUE(res);
        return res ? res->body : std::string();
    }

    // The script addresses of an answer's `key` ("syn" or "sync").
    static std::vector<std::string> Scripts(const std::string& answer, const char* key) {
        Json::Value root;
        std::istringstream in(answer);
        std::string errors;
        EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, &errors)) << answer;
        std::vector<std::string> scripts;
        for (const Json::Value& item : root[key])
            scripts.push_back(item.asString());
        return scripts;
    }

    std::unique_ptr<httplib::Client> m_portal;
};

} // namespace ld
