// The service hosts of ldplatform as a client meets them: the package infos of every task type on
// the data service and the content host, the web games' pages on the web-game host, and the users'
// game lists on the data service.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "PlatformFixture.h"
#include "RarReadBack.h"
#include "download/PackageLink.h"
#include "platform/MD5.h"

namespace ld {
namespace {

// One entry of games.json of any kind.
struct Entry {
    // Read with asUInt from the entry's "gid".
    uint32_t gid = 0;
    int type = -1;
    std::string name;
    // The whole JSON object, kept so tests can read keys specific to one kind, such as "comids" or
    // "ingamefolder".
    Json::Value item;
    // Built from the entry's "files" array as name, size and digest; the tests use only the first
    // one.
    std::vector<PackageFile> files;
};

Json::Value ParseJson(const std::string& text) {
    Json::Value value;
    std::istringstream in(text);
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &value, &errors)) << errors << ": " << text;
    return value;
}

// The package digest as the client computes it: the MD5 of the chunk digests in order.
std::string ChunkDigests(const std::string& bytes) {
    // Cuts the bytes into kChunk-sized slices, with a shorter last slice, and appends each slice's
    // raw MD5; empty input gives an empty string. Two and a half chunks give three digests.
    std::string digests;
    for (size_t at = 0; at < bytes.size(); at += kChunk) {
        Md5Digest d = ComputeMD5(bytes.data() + at, std::min(kChunk, bytes.size() - at));
        digests.append(reinterpret_cast<const char*>(d.data()), d.size());
    }
    return digests;
}

// What each task type's infos hold: where they are asked for, their keys with their types, which
// key carries the package link and whether it is protected, and the host the package lies on.
struct KindCase {
    int type;
    const char* array;   // games.json array of the kind
    const char* role;    // host of the infos request
    const char* request; // path and query, the id follows
    // A std::map keeps its keys sorted, which matches the sorted order of getMemberNames, so the
    // test can compare the two lists directly.
    std::map<std::string, Json::ValueType> keys;
    const char* linkKey;
    bool protectedLink; // the link is decoded with the client's key, and "packagemd5" names the digest
    const char* packageRole;
};

const std::vector<KindCase>& KindCases() {
    // Built once on first use and shared by every test.
    static const std::vector<KindCase> cases = {
        {0,
         "games",
         "data",
         "/interface/ldsoft/getgameinfo?gid=",
         {{"name", Json::stringValue},
          {"logo", Json::stringValue},
          {"background", Json::stringValue},
          {"files", Json::stringValue},
          {"packagemd5", Json::stringValue},
          {"url", Json::stringValue},
          {"comids", Json::stringValue},
          {"cpu", Json::stringValue},
          {"ram", Json::stringValue},
          {"graphics", Json::stringValue},
          {"showhardware", Json::stringValue}},
         "files",
         true,
         "packages"},
        {1,
         "components",
         "data",
         "/interface/ldsoft/getgameinfo?gid=",
         {{"name", Json::stringValue}, {"logo", Json::stringValue}, {"fileurl", Json::stringValue}},
         "fileurl",
         false,
         "packages"},
        {2,
         "tools",
         "content",
         "/api.php?mod=gameres&act=gettoolinfo&id=",
         {{"title", Json::stringValue},
          {"fileurl", Json::stringValue},
          {"launcher", Json::stringValue},
          {"params", Json::stringValue},
          {"ingamefolder", Json::booleanValue}},
         "fileurl",
         false,
         "packages"},
        {3,
         "webgames",
         "data",
         "/interface/ldsoft/getwebgameinfo?gid=",
         {{"name", Json::stringValue},
          {"logo", Json::stringValue},
          {"files", Json::stringValue},
          {"packagemd5", Json::stringValue},
          {"url", Json::stringValue},
          {"description", Json::stringValue},
          {"keyboards", Json::stringValue},
          {"widthheight", Json::stringValue}},
         "files",
         true,
         "webgame"},
    };
    return cases;
}

class ServiceHostsTest : public LdplatformTest {
protected:
    // Start launches the platform; wrapping it makes a failed start end the test before any
    // request is sent.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(Start()); }

    // Every entry of the array `array` of games.json.
    std::vector<Entry> Entries(const std::string& array) const {
        // games.json is read again on each call, so the entries always match the state folder as
        // it is at that moment.
        const Json::Value root = ParseJson(ldtest::ReadFile(StateDir() + "games.json"));
        std::vector<Entry> entries;
        for (const Json::Value& item : root[array]) {
            Entry entry{item["gid"].asUInt(), item["type"].asInt(), item["name"].asString(), item, {}};
            for (const Json::Value& f : item["files"])
                entry.files.push_back({f["name"].asString(), f["size"].asInt64(), f["digest"].asString()});
            entries.push_back(std::move(entry));
        }
        return entries;
    }

    std::string Origin(const std::string& role) { return "http://127.0.0.1:" + std::to_string(m_ports[role]); }

    // GET of `path` on a role's host.
    httplib::Result Get(const std::string& role, const std::string& path) {
        httplib::Client client("127.0.0.1", m_ports[role]);
        return client.Get(path.c_str());
    }

    // GET of an absolute URL that must lie on one of the platform's hosts and answer 200.
    std::string Fetch(const std::string& url) {
        // The match needs origin + "/", so one port cannot pass as the prefix of a longer port
        // number.
        for (const auto& [role, port] : m_ports) {
            const std::string origin = Origin(role);
            if (url.rfind(origin + "/", 0) != 0) continue;
            auto res = Get(role, url.substr(origin.size()));
            // A missing reply or any status other than 200 records a failure and returns an empty
            // body, so the later comparisons fail as well.
            if (!res || res->status != 200) {
                ADD_FAILURE() << url << ": " << (res ? res->status : -1);
                return {};
            }
            return res->body;
        }
        ADD_FAILURE() << url << " is not on the platform";
        return {};
    }

    // The user list request `path` ("add" or "del") with `query`; returns the reply and its status.
    Json::Value UserList(const std::string& verb, const std::string& query, int* status) {
        auto res = Get("data", "/interface/userdata/gamesync/" + verb + "?" + query);
        if (!res) {
            ADD_FAILURE() << verb << "?" << query << ": no answer";
            return {};
        }
        *status = res->status;
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
        return ParseJson(res->body);
    }

    // The stored list of `user`, from the state folder.
    std::vector<uint32_t> StoredList(const std::string& user) const {
        // A user who is not in the file gives an empty list, because a null value has no elements
        // to iterate.
        const Json::Value root = ParseJson(ldtest::ReadFile(StateDir() + "usergames.json"));
        std::vector<uint32_t> gids;
        for (const Json::Value& gid : root["users"][user])
            gids.push_back(gid.asUInt());
        return gids;
    }

    void Restart() {
        // SIGTERM, then a blocking wait, so the old server has exited before a new one binds the
        // ports.
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        close(m_out);
        // The pid is cleared before the assertion, so a failed exit check does not leave a stale
        // pid in the fixture.
        m_pid = -1;
        // The server must stop with exit status 0 after SIGTERM.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_NO_FATAL_FAILURE(Start());
    }
};

// Checks what is particular to one kind's infos and package.
void CheckKind(const KindCase& kind, const Entry& entry, const Json::Value& infos, const std::string& url,
               const std::string& packagePath) {
    // Games must carry non-empty hardware requirements; nothing else is checked for this kind.
    if (kind.type == 0) {
        for (const char* key : {"cpu", "ram", "graphics"})
            EXPECT_FALSE(infos[key].asString().empty()) << key;
        return;
    }
    if (kind.type == 3) {
        const std::string page = ldtest::ReadFile(packagePath);
        // rfind with a start of 0 returns 0 only when the page begins with the doctype.
        EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
        EXPECT_NE(page.find("<title>" + entry.name + "</title>"), std::string::npos) << "the page shows its name";
        EXPECT_EQ(infos["url"].asString(), url) << "the page is the game's home address";
        int width = -1, height = -1;
        // "widthheight" must be two integers joined by '*', and sscanf has to fill both of them.
        EXPECT_EQ(std::sscanf(infos["widthheight"].asCString(), "%d*%d", &width, &height), 2);
        EXPECT_FALSE(infos["description"].asString().empty());
        EXPECT_FALSE(infos["keyboards"].asString().empty());
        return;
    }
    // Tools and components are archives with their program at the top.
    const ldtest::CReadResult read = ldtest::ReadWithLibarchive({packagePath});
    ASSERT_EQ(read.status, 1) << read.error; // ARCHIVE_EOF
    // Tools name their program in "launcher"; components must carry setup.sh.
    const std::string program = kind.type == 2 ? infos["launcher"].asString() : "setup.sh";
    bool found = false;
    for (const auto& packed : read.entries) {
        if (packed.name != program) continue;
        found = true;
        // The program must start with a shell shebang line.
        EXPECT_EQ(packed.data.rfind("#!/bin/sh\n", 0), 0u) << program;
    }
    EXPECT_TRUE(found) << entry.gid << " has no " << program;
}

TEST_F(ServiceHostsTest, PackageInfosOfEveryTaskTypeLeadToTheirPackageAndDigest) {
    // The ids are kept as strings so they can be matched against the '|'-separated text of
    // "comids".
    std::set<std::string> componentIds;
    for (const Entry& component : Entries("components"))
        componentIds.insert(std::to_string(component.gid));
    for (const KindCase& kind : KindCases()) {
        SCOPED_TRACE(kind.array);
        const std::vector<Entry> entries = Entries(kind.array);
        ASSERT_GE(entries.size(), 2u);
        for (const Entry& entry : entries) {
            SCOPED_TRACE(entry.gid);
            EXPECT_EQ(entry.type, kind.type);
            // A first byte above 0x7f is the lead byte of a multi-byte UTF-8 character.
            EXPECT_GT(static_cast<unsigned char>(entry.name[0]), 0x7f) << "names are Chinese";
            auto res = Get(kind.role, kind.request + std::to_string(entry.gid));
            ASSERT_TRUE(res);
            ASSERT_EQ(res->status, 200);
            const Json::Value infos = ParseJson(res->body);
            ASSERT_TRUE(infos.isObject());
            std::vector<std::string> expected;
            for (const auto& [key, type] : kind.keys) {
                expected.push_back(key);
                EXPECT_EQ(infos[key].type(), type) << key;
            }
            // Comparing against the sorted expected list means the infos hold exactly these keys,
            // with none extra and none missing.
            EXPECT_EQ(infos.getMemberNames(), expected);
            // Tools carry their name under "title"; the other kinds use "name".
            EXPECT_EQ(infos[kind.type == 2 ? "title" : "name"].asString(), entry.name);
            const std::string images = Origin("portal") + "/images/" + std::to_string(entry.gid);
            if (infos.isMember("logo")) {
                EXPECT_EQ(infos["logo"].asString(), images + "_logo.png");
            }
            if (infos.isMember("background")) {
                EXPECT_EQ(infos["background"].asString(), images + "_bg.png");
            }

            const std::string link = infos[kind.linkKey].asString();
            // Protected links are decoded with DecodePackageLink first; the other kinds give the
            // URL as it is.
            const std::string url = kind.protectedLink ? DecodePackageLink(link) : link;
            // Web-game pages are served under /sgames/ on their own host, and every other package
            // at the root of its host.
            ASSERT_EQ(url, Origin(kind.packageRole) + (kind.type == 3 ? "/sgames/" : "/") + entry.files.front().name);
            const std::string package = Fetch(url);
            ASSERT_TRUE(package == ldtest::ReadFile(PackagePath(entry.files.front().name)));
            // The checksum list beside the package, as the client asks for it, and the digest.
            const std::string list = Fetch(url.substr(0, url.size() - 3) + "md5");
            EXPECT_TRUE(list == ChunkDigests(package));
            // The digest in games.json is the MD5 of the checksum list, not of the package itself.
            EXPECT_EQ(GetStringMD5(list), entry.files.front().digest);
            if (kind.protectedLink) {
                EXPECT_EQ(infos["packagemd5"].asString(), GetStringMD5(list));
            }
            if (kind.type == 0) {
                // Every component a game names is one the data service offers.
                std::istringstream ids(infos["comids"].asString());
                // Splitting on '|' yields no ids for an empty string, so games without components
                // pass here.
                for (std::string id; std::getline(ids, id, '|');)
                    EXPECT_EQ(componentIds.count(id), 1u) << id;
            }
            // A fatal assertion inside CheckKind returns only from CheckKind; this wrapper makes
            // it end the test too.
            ASSERT_NO_FATAL_FAILURE(CheckKind(kind, entry, infos, url, PackagePath(entry.files.front().name)));
        }
    }
    // Some game needs components, and the tools cover both starting places.
    bool sawComids = false;
    for (const Entry& game : Entries("games"))
        sawComids |= !game.item["comids"].asString().empty();
    EXPECT_TRUE(sawComids);
    std::set<bool> inGameFolder;
    for (const Entry& tool : Entries("tools"))
        inGameFolder.insert(tool.item["ingamefolder"].asBool());
    // Two distinct values in the set means both true and false occur among the tools.
    EXPECT_EQ(inGameFolder.size(), 2u);
}

TEST_F(ServiceHostsTest, WebGamePagesAreServedWithRangesAndNothingElseIs) {
    const Entry game = Entries("webgames").front();
    const std::string name = game.files.front().name;
    const std::string page = ldtest::ReadFile(PackagePath(name));
    httplib::Client host("127.0.0.1", m_ports["webgame"]);
    // HEAD must report the page's full length and type without sending a body.
    auto head = host.Head(("/sgames/" + name).c_str());
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(page.size()));
    EXPECT_EQ(head->get_header_value("Content-Type"), "text/html; charset=utf-8");
    // Range ends are inclusive, so bytes 5-24 are 20 bytes starting at offset 5.
    auto part = host.Get(("/sgames/" + name).c_str(), {{"Range", "bytes=5-24"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, page.substr(5, 20));
    // Only the web games' files: no game package, nothing outside the packages folder.
    const std::string gamePackage = Entries("games").front().files.front().name;
    // The paths are another kind's package, a plain and a percent-encoded step out of the folder,
    // the folder itself, the page at the root, and an unknown page; each must get 404.
    for (const std::string& path :
         std::vector<std::string>{"/sgames/" + gamePackage, "/sgames/../games.json", "/sgames/%2e%2e/games.json",
                                  "/sgames/", "/" + name, "/sgames/sgame9999.htm"}) {
        auto res = host.Get(path.c_str());
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
    }
}

// An id that the request's kind does not hold gets a reply too short to be infos, which the
// client counts as a failed attempt; a request the content host does not serve gets 404.
TEST_F(ServiceHostsTest, IdsOfAnotherKindOrOfNothingGetNoInfos) {
    const std::string game = std::to_string(Entries("games").front().gid);
    const std::string component = std::to_string(Entries("components").front().gid);
    const std::string tool = std::to_string(Entries("tools").front().gid);
    const std::string webGame = std::to_string(Entries("webgames").front().gid);
    // An id of another kind, trailing junk, a negative id, an overlong number, a missing
    // parameter, an encoded leading space or 0 must each still get 200 with an empty object.
    const std::pair<std::string, std::string> empty[] = {
        {"data", "/interface/ldsoft/getgameinfo?gid=" + tool},
        {"data", "/interface/ldsoft/getgameinfo?gid=" + webGame},
        {"data", "/interface/ldsoft/getgameinfo?gid=" + component + "x"},
        {"data", "/interface/ldsoft/getwebgameinfo?gid=" + game},
        {"data", "/interface/ldsoft/getwebgameinfo?gid=" + component},
        {"data", "/interface/ldsoft/getwebgameinfo?gid=-" + webGame},
        {"data", "/interface/ldsoft/getwebgameinfo?gid=99999999999" + webGame},
        {"data", "/interface/ldsoft/getwebgameinfo"},
        {"content", "/api.php?mod=gameres&act=gettoolinfo&id=" + game},
        {"content", "/api.php?mod=gameres&act=gettoolinfo&id=" + webGame},
        {"content", "/api.php?mod=gameres&act=gettoolinfo&id=%20" + tool},
        {"content", "/api.php?mod=gameres&act=gettoolinfo&id=0"},
        {"content", "/api.php?mod=gameres&act=gettoolinfo"},
    };
    for (const auto& [role, path] : empty) {
        auto res = Get(role, path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 200) << path;
        // The body must be exactly "{}", not an error status.
        EXPECT_EQ(res->body, "{}") << path;
    }
    // An unknown act, a missing mod and a bare /api.php are not served at all.
    for (const std::string& path : std::vector<std::string>{"/api.php?mod=gameres&act=gettool&id=" + tool,
                                                            "/api.php?act=gettoolinfo&id=" + tool, "/api.php"}) {
        auto res = Get("content", path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
    }
}

TEST_F(ServiceHostsTest, UserGameListsAddAndRemoveOncePerGameAndSurviveARestart) {
    const uint32_t first = Entries("games")[0].gid, second = Entries("games")[2].gid;
    const uint32_t webGame = Entries("webgames").front().gid;
    // A token with bytes the client percent-encodes is stored as it was sent.
    const std::string user = "tok+en/=1", userQuery = "authcode=tok%2Ben%2F%3D1&gid=";
    struct Step {
        const char* verb;
        std::string query;
        std::vector<uint32_t> after; // the user's stored list afterwards
    };
    // The steps run in order, and each `after` is the full stored list: new games go to the end,
    // and a removal keeps the order of the rest.
    const Step steps[] = {
        {"add", userQuery + std::to_string(first), {first}},
        {"add", userQuery + std::to_string(first), {first}}, // a second add keeps one entry
        {"add", userQuery + std::to_string(webGame), {first, webGame}},
        {"add", "authcode=other&gid=" + std::to_string(second), {first, webGame}},
        {"del", userQuery + std::to_string(first), {webGame}},
        {"del", userQuery + std::to_string(first), {webGame}}, // removing what is gone succeeds
        {"add", userQuery + std::to_string(second), {webGame, second}},
    };
    for (const Step& step : steps) {
        int status = 0;
        const Json::Value reply = UserList(step.verb, step.query, &status);
        EXPECT_EQ(status, 200) << step.query;
        EXPECT_TRUE(reply["errcode"].isInt()) << step.query;
        // An errcode of 1 means the request succeeded.
        EXPECT_EQ(reply["errcode"].asInt(), 1) << step.query;
        EXPECT_EQ(StoredList(user), step.after) << step.verb << "?" << step.query;
    }
    EXPECT_EQ(StoredList("other"), std::vector<uint32_t>{second});

    ASSERT_NO_FATAL_FAILURE(Restart());
    int status = 0;
    // After the restart, deleting one game must leave the other, which shows the list was loaded
    // from disk and did not start empty.
    EXPECT_EQ(UserList("del", userQuery + std::to_string(second), &status)["errcode"].asInt(), 1);
    EXPECT_EQ(StoredList(user), std::vector<uint32_t>{webGame}) << "the lists are read back after a restart";
    EXPECT_EQ(StoredList("other"), std::vector<uint32_t>{second});
}

TEST_F(ServiceHostsTest, UserGameListsRefuseBadRequestsAndChangeNothing) {
    const std::string game = std::to_string(Entries("games").front().gid);
    int status = 0;
    // Adding one game first makes sure usergames.json exists before its bytes are taken as the
    // baseline.
    ASSERT_EQ(UserList("add", "authcode=abc&gid=" + game, &status)["errcode"].asInt(), 1);
    const std::string before = ldtest::ReadFile(StateDir() + "usergames.json");
    // Malformed requests get 400: a missing, empty or 600-character authcode, or a gid that is
    // missing, empty, 0, negative, has trailing junk, or is 2^32. A well-formed gid that is not a
    // game or web game gets 404.
    const std::pair<std::string, int> refused[] = {
        {"gid=" + game, 400},
        {"authcode=&gid=" + game, 400},
        {"authcode=" + std::string(600, 'a') + "&gid=" + game, 400},
        {"authcode=abc", 400},
        {"authcode=abc&gid=", 400},
        {"authcode=abc&gid=0", 400},
        {"authcode=abc&gid=-" + game, 400},
        {"authcode=abc&gid=" + game + "x", 400},
        {"authcode=abc&gid=4294967296", 400},
        {"authcode=abc&gid=999", 404},
        {"authcode=abc&gid=" + std::to_string(Entries("tools").front().gid), 404},
        {"authcode=abc&gid=" + std::to_string(Entries("components").front().gid), 404},
    };
    for (const char* verb : {"add", "del"}) {
        for (const auto& [query, expected] : refused) {
            const Json::Value reply = UserList(verb, query, &status);
            EXPECT_EQ(status, expected) << verb << "?" << query;
            EXPECT_NE(reply["errcode"].asInt(), 1) << verb << "?" << query;
            EXPECT_TRUE(reply["msg"].isString()) << verb << "?" << query;
        }
    }
    // The file must be byte for byte the same, so no refused request wrote to it.
    EXPECT_EQ(ldtest::ReadFile(StateDir() + "usergames.json"), before);
}

TEST_F(ServiceHostsTest, UnreadableUserListsAreKeptAsideBeforeStartingAnew) {
    // Truncated JSON that cannot be parsed.
    ldtest::WriteFile(StateDir() + "usergames.json", "{\"users\": {\"abc\": [1001,");
    ASSERT_NO_FATAL_FAILURE(Restart());
    const std::string game = std::to_string(Entries("games").front().gid);
    int status = 0;
    EXPECT_EQ(UserList("add", "authcode=abc&gid=" + game, &status)["errcode"].asInt(), 1);
    // The unreadable file is moved aside to .bad with its bytes intact, and the new list starts
    // empty, so 1001 is dropped and only the added game remains.
    EXPECT_EQ(ldtest::ReadFile(StateDir() + "usergames.json.bad"), "{\"users\": {\"abc\": [1001,");
    EXPECT_EQ(StoredList("abc"), std::vector<uint32_t>{Entries("games").front().gid});
}

// A state folder whose index lacks a kind, as one written before that kind existed, or that lost a
// web game's page, is built again with every kind, the same bytes as before.
using CatalogueKindsTest = LdplatformTest;

TEST_F(CatalogueKindsTest, AnIndexWithoutAKindOrAPageIsBuiltAgain) {
    const std::string list = std::string(LDPLATFORM_BIN) + " --state " + StateDir() + " --list";
    // RunCommand gives back the output and the exit status; the first run builds the full state
    // folder.
    const auto first = RunCommand(list);
    ASSERT_EQ(first.second, 0);
    const std::string index = ldtest::ReadFile(StateDir() + "games.json");
    const Json::Value full = ParseJson(index);
    ASSERT_TRUE(full["webgames"].isArray());
    const std::string page = StateDir() + "packages/" + full["webgames"][0]["files"][0]["name"].asString();
    const std::string pageBytes = ldtest::ReadFile(page);

    Json::Value gamesOnly(Json::objectValue);
    gamesOnly["games"] = full["games"];
    ldtest::WriteFile(StateDir() + "games.json", Json::writeString(Json::StreamWriterBuilder(), gamesOnly));
    // The same output and status show the listing is unchanged after the index was rebuilt.
    EXPECT_EQ(RunCommand(list), first);
    // The rebuilt index must be byte for byte the same as the one written at first.
    EXPECT_EQ(ldtest::ReadFile(StateDir() + "games.json"), index);

    // Removing one web-game page must also trigger a rebuild that writes the page again with the
    // same bytes.
    ASSERT_EQ(unlink(page.c_str()), 0);
    EXPECT_EQ(RunCommand(list), first);
    EXPECT_EQ(ldtest::ReadFile(page), pageBytes);
}

} // namespace
} // namespace ld
