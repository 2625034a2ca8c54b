// ldplatform as the demo and the integration tests run it: the real process on free ports with
// a fresh state folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <json/json.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "PlatformFixture.h"
#include "RarReadBack.h"
#include "app/ServiceTable.h"
#include "app/XmlDoc.h"
#include "download/PackageLink.h"
#include "platform/FileUtil.h"
#include "platform/MD5.h"
#include "platform/Paths.h"
#include "support/TempDir.h"

extern char** environ;

namespace ld {
namespace {

TEST_F(LdplatformTest, ListShowsTheDemoGamesAndKeepsThemOnTheNextStart) {
    const std::string list = std::string(LDPLATFORM_BIN) + " --state " + StateDir() + " --list";
    auto [out, status] = RunCommand(list);
    ASSERT_EQ(status, 0);
    std::vector<Game> games = ReadCatalogue();
    ASSERT_GE(games.size(), 10u);
    std::istringstream lines(out);
    std::string line;
    size_t index = 0;
    for (; index < games.size() && std::getline(lines, line); ++index) {
        const Game& game = games[index];
        EXPECT_EQ(game.gid, 1001 + index);
        // The size listed is the package a client downloads: the first file.
        const auto onDisk = static_cast<int64_t>(ldtest::ReadFile(PackagePath(game.files.front().name)).size());
        EXPECT_EQ(line, std::to_string(game.gid) + "\t0\t" + game.name + "\t" + std::to_string(onDisk));
        EXPECT_GT(static_cast<unsigned char>(game.name[0]), 0x7f) << "names are Chinese";
    }
    EXPECT_EQ(index, games.size());
    // The client games come first; web games, tools and components follow with their task type.
    std::set<std::string> otherTypes;
    for (; std::getline(lines, line); ++index) {
        std::istringstream fields(line);
        std::string gid, type, name;
        ASSERT_TRUE(std::getline(fields, gid, '\t') && std::getline(fields, type, '\t') &&
                    std::getline(fields, name, '\t'))
            << line;
        otherTypes.insert(type);
        EXPECT_GT(static_cast<unsigned char>(name[0]), 0x7f) << "names are Chinese";
    }
    EXPECT_EQ(otherTypes, (std::set<std::string>{"1", "2", "3"}));

    // A second start reads what exists; a package that went missing brings it all back.
    const std::string first = PackagePath(games[0].files[0].name);
    struct stat before {};
    ASSERT_EQ(stat(first.c_str(), &before), 0);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(RunCommand(list), std::make_pair(out, 0));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
    struct stat after {};
    ASSERT_EQ(stat(first.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino) << "regenerated although nothing was missing";
    const std::string big = PackagePath(BigPackage().second.name);
    const std::string bigBytes = ldtest::ReadFile(big);
    ASSERT_EQ(unlink(big.c_str()), 0);
    EXPECT_EQ(RunCommand(list), std::make_pair(out, 0));
    EXPECT_TRUE(ldtest::ReadFile(big) == bigBytes) << "packages are the same bytes on every generation";
}

TEST_F(LdplatformTest, ChecksumListsAndDigestsMatchThePackages) {
    ASSERT_EQ(RunCommand(std::string(LDPLATFORM_BIN) + " --state " + StateDir() + " --list").second, 0);
    bool sawVolumeSet = false, sawBig = false;
    for (const Game& game : ReadCatalogue()) {
        // A game kept as a volume set lists the whole archive clients download first, then the
        // volumes; the volumes hold the same bytes as the archive, spread over the set.
        sawVolumeSet |= game.files.size() > 1;
        if (game.files.size() > 1) {
            EXPECT_EQ(game.files.front().name.find(".part"), std::string::npos) << game.gid;
            EXPECT_NE(game.files[1].name.find(".part1.rar"), std::string::npos) << game.gid;
        }
        for (const PackageFile& file : game.files) {
            const std::string bytes = ldtest::ReadFile(PackagePath(file.name));
            ASSERT_EQ(static_cast<int64_t>(bytes.size()), file.size) << file.name;
            sawBig |= bytes.size() > kChunk;
            std::string expected;
            for (size_t at = 0; at < bytes.size(); at += kChunk) {
                Md5Digest d = ComputeMD5(bytes.data() + at, std::min(kChunk, bytes.size() - at));
                expected.append(reinterpret_cast<const char*>(d.data()), d.size());
            }
            const std::string listPath = PackagePath(file.name.substr(0, file.name.size() - 3) + "md5");
            const std::string list = ldtest::ReadFile(listPath);
            EXPECT_TRUE(list == expected) << listPath;
            EXPECT_EQ(file.digest, GetStringMD5(list)) << file.name;
        }
        EXPECT_EQ(game.size, game.files.front().size) << game.gid;
    }
    EXPECT_TRUE(sawVolumeSet);
    EXPECT_TRUE(sawBig);
}

TEST_F(LdplatformTest, PackagesHoldTheSetupScriptAndTheGameProgram) {
    ASSERT_EQ(RunCommand(std::string(LDPLATFORM_BIN) + " --state " + StateDir() + " --list").second, 0);
    for (const Game& game : ReadCatalogue()) {
        std::vector<std::string> volumes;
        for (const PackageFile& file : game.files)
            volumes.push_back(PackagePath(file.name));
        ldtest::CReadResult read = ldtest::ReadWithLibarchive(volumes);
        ASSERT_EQ(read.status, 1) << game.gid << " " << read.error; // ARCHIVE_EOF
        std::map<std::string, std::string> entries;
        for (const auto& entry : read.entries)
            entries[entry.name] = entry.data;
        CXmlDoc setup;
        ASSERT_TRUE(setup.SetDoc(entries["GameSetup.dat"])) << game.gid;
        ASSERT_TRUE(setup.FindElem("Game"));
        EXPECT_EQ(setup.GetAttrib("Alias"), game.alias);
        const std::string program = entries[game.alias + "/" + setup.GetAttrib("Startup")];
        EXPECT_EQ(program.rfind("#!/bin/sh\n", 0), 0u) << game.gid;
        EXPECT_NE(program.find("sleep"), std::string::npos);
    }
}

TEST_F(LdplatformTest, ServiceTableLoadsInTheClientAndPointsAtThePlatform) {
    // The table is loaded by another user's client, in a folder of its own: only with
    // --client-data do the data paths point into the named folder; without it the client keeps
    // its own.
    const std::string other = m_dir / "other/";
    for (const bool clientData : {true, false}) {
        SCOPED_TRACE(clientData ? "with --client-data" : "without --client-data");
        StopPlatform();
        Start(clientData);
        const std::string text = ldtest::ReadFile(StateDir() + "GConfig.cfg");
        EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Config>\r\n", 0), 0u);
        const std::string owner = clientData ? ClientDir() : other;
        const std::map<std::string, std::string> paths = CServiceTable::Defaults(ClientDir());
        ASSERT_FALSE(CServiceTable::ClientDataKeys().empty());
        for (const std::string& key : CServiceTable::ClientDataKeys()) {
            const std::string open = "<" + key + ">";
            std::string element = open;
            element.append(paths.at(key)).append("</").append(key).append(">");
            EXPECT_EQ(text.find(element) != std::string::npos, clientData) << element;
            EXPECT_EQ(text.find(open) != std::string::npos, clientData) << key;
        }
        PrepareClientDataDir(other);
        ldtest::WriteFile(other + "Cfg/GConfig.cfg", text);
        CServiceTable table(other);
        ASSERT_TRUE(table.FromFile());
        const std::string data = "http://127.0.0.1:" + std::to_string(m_ports["data"]);
        EXPECT_EQ(table.Get("GetVerLibIF"), data + "/interface/ldsoft/getgamelib");
        EXPECT_EQ(table.DataServiceOrigin(), data);
        EXPECT_EQ(table.Get("url_commonunity"), "http://127.0.0.1:" + std::to_string(m_ports["user"]));
        EXPECT_EQ(table.Get("url_webGame"), "http://127.0.0.1:" + std::to_string(m_ports["webgame"]) + "/clients");
        EXPECT_EQ(table.Get("url_homepage"), "http://127.0.0.1:" + std::to_string(m_ports["portal"]) + "/");
        EXPECT_EQ(table.Get("TasksPath"), owner + "Data/Tasks.dat");
        // Every key of the client's own table is there, and none still names a placeholder host.
        for (const auto& [key, value] : CServiceTable::Defaults(owner)) {
            std::string got = table.Get(key);
            EXPECT_FALSE(got.empty()) << key;
            EXPECT_EQ(got.find(".ldsoft.example"), std::string::npos) << key << "=" << got;
            // Only the host changes: paths, queries and format patterns stay the client's own.
            auto pathOf = [](const std::string& url) {
                return url.rfind("http://", 0) == 0 ? url.substr(std::min(url.size(), url.find('/', 7))) : url;
            };
            EXPECT_EQ(pathOf(got), pathOf(value)) << key;
        }
    }
    // ldsoft works with the table that leaves the paths out: the catalogue lands in its own folder.
    const auto [out, code] = RunCommand(std::string(LDSOFT_BIN) + " --data-dir " + other + " catalogue update 2>&1");
    EXPECT_EQ(code, 0) << out;
    EXPECT_TRUE(std::filesystem::exists(other + "Data/ldccGameInfo.xml")) << out;
    EXPECT_FALSE(std::filesystem::exists(ClientDir() + "Data/ldccGameInfo.xml"));
}

TEST_F(LdplatformTest, PackageServerAnswersRangesAndHead) {
    Start();
    const PackageFile big = BigPackage().second;
    const std::string bytes = ldtest::ReadFile(PackagePath(big.name));
    httplib::Client client("127.0.0.1", m_ports["packages"]);
    auto head = client.Head(("/" + big.name).c_str());
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(bytes.size()));

    const size_t size = bytes.size();
    const std::pair<size_t, size_t> ranges[] = {{0, 0}, {100, 109}, {kChunk - 5, kChunk + 4}, {size - 1, size - 1}};
    for (auto [first, last] : ranges) {
        const std::string range = "bytes=" + std::to_string(first) + "-" + std::to_string(last);
        auto res = client.Get(("/" + big.name).c_str(), {{"Range", range}});
        ASSERT_TRUE(res) << range;
        EXPECT_EQ(res->status, 206) << range;
        EXPECT_EQ(res->get_header_value("Content-Range"),
                  "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
        EXPECT_TRUE(res->body == bytes.substr(first, last - first + 1)) << range;
    }
    // The rest of a file from an offset, as a resumed connection asks for it.
    auto tail = client.Get(("/" + big.name).c_str(), {{"Range", "bytes=" + std::to_string(size - 70000) + "-"}});
    ASSERT_TRUE(tail);
    EXPECT_TRUE(tail->body == bytes.substr(size - 70000));

    for (const char* path : {"/no-such.rar", "/../games.json", "/%2e%2e/games.json", "/..%2fgames.json", "/"}) {
        auto res = client.Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
    }
}

TEST_F(LdplatformTest, LdsoftFetchesTheBigPackageWithItsDigest) {
    Start();
    const PackageFile big = BigPackage().second;
    const std::string out = m_dir / "downloads/" + big.name;
    const std::string command = std::string(LDSOFT_BIN) + " --data-dir " + ClientDir() + " fetch " +
                                PackageUrl(big.name) + " " + out + " --digest " + big.digest + " 2>&1";
    auto [log, status] = RunCommand(command);
    ASSERT_EQ(status, 0) << log;
    EXPECT_TRUE(ldtest::ReadFile(out) == ldtest::ReadFile(PackagePath(big.name)));
}

// The package digest as the client computes it: the MD5 of the chunk digests in order.
std::string PackageDigest(const std::string& bytes) {
    std::string digests;
    for (size_t at = 0; at < bytes.size(); at += kChunk) {
        Md5Digest d = ComputeMD5(bytes.data() + at, std::min(kChunk, bytes.size() - at));
        digests.append(reinterpret_cast<const char*>(d.data()), d.size());
    }
    return GetStringMD5(digests);
}

TEST_F(LdplatformTest, GameInfosLeadToThePackageAndItsDigest) {
    Start();
    httplib::Client data("127.0.0.1", m_ports["data"]);
    httplib::Client packages("127.0.0.1", m_ports["packages"]);
    const std::vector<Game> games = ReadCatalogue();
    ASSERT_FALSE(games.empty());
    for (const Game& game : games) {
        auto res = data.Get(("/interface/ldsoft/getgameinfo?gid=" + std::to_string(game.gid)).c_str());
        ASSERT_TRUE(res) << game.gid;
        ASSERT_EQ(res->status, 200);
        Json::Value infos;
        std::istringstream in(res->body);
        std::string errors;
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &infos, &errors)) << errors;
        EXPECT_EQ(infos["name"].asString(), game.name);
        for (const char* key : {"logo", "url", "comids", "cpu", "ram", "graphics", "showhardware"})
            EXPECT_TRUE(infos[key].isString()) << key;
        // A volume set is fetched from its first volume.
        const std::string url = DecodePackageLink(infos["files"].asString());
        ASSERT_EQ(url, PackageUrl(game.files.front().name)) << game.gid;
        auto package = packages.Get(url.substr(url.find('/', 7)).c_str());
        ASSERT_TRUE(package) << url;
        ASSERT_EQ(package->status, 200) << url;
        EXPECT_EQ(infos["packagemd5"].asString(), PackageDigest(package->body)) << url;
    }
    // An id the catalogue does not hold gets a reply too short to be infos, which the client
    // counts as a failed attempt.
    for (const char* gid : {"999", "0", "1001x", "abc", "", "-1001"}) {
        auto res = data.Get((std::string("/interface/ldsoft/getgameinfo?gid=") + gid).c_str());
        ASSERT_TRUE(res) << gid;
        EXPECT_EQ(res->body, "{}") << gid;
    }
}

// The client asks for the newest catalogue version, follows the reply's URL and reads the file's
// root version and one entry per game. Each entry's program size and digest must be those of the
// start script inside the game's package, or the client could never recognise an installed game.
TEST_F(LdplatformTest, CatalogueVersionLeadsToACatalogueOfEveryDemoGame) {
    // A state folder that lost only the catalogue file gets it back without a rebuild.
    ASSERT_EQ(RunCommand(std::string(LDPLATFORM_BIN) + " --state " + StateDir() + " --list").second, 0);
    ASSERT_EQ(unlink((StateDir() + "ldccGameInfo.xml").c_str()), 0);
    Start();
    httplib::Client data("127.0.0.1", m_ports["data"]);
    auto res = data.Get("/interface/ldsoft/getgamelib");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    Json::Value reply;
    std::istringstream in(res->body);
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &reply, &errors)) << errors;
    ASSERT_TRUE(reply["lastversion"].isString()) << res->body;
    ASSERT_TRUE(reply["url"].isString()) << res->body;
    const std::string version = reply["lastversion"].asString();
    EXPECT_GT(std::atoi(version.c_str()), 0) << version;
    const std::string url = reply["url"].asString();
    EXPECT_LE(url.size(), 127u);
    std::string body;
    ASSERT_NO_FATAL_FAILURE(FetchFromDataService(data, url, body));

    CXmlDoc doc;
    ASSERT_TRUE(doc.SetDoc(body)) << doc.GetError();
    ASSERT_TRUE(doc.FindElem());
    EXPECT_EQ(doc.GetAttrib("version"), version);
    std::map<uint32_t, std::map<std::string, std::string>> entries;
    while (doc.FindChildElem()) {
        const uint32_t gid = static_cast<uint32_t>(std::atoi(doc.GetChildAttrib("gid").c_str()));
        EXPECT_EQ(entries.count(gid), 0u) << "one entry per game: " << gid;
        for (const char* key : {"name", "launcher", "launchersize", "md5", "osint", "components", "gamescan"})
            entries[gid][key] = doc.GetChildAttrib(key);
    }
    const std::vector<Game> games = ReadCatalogue();
    ASSERT_EQ(entries.size(), games.size());
    std::set<std::string> masks;
    for (const Game& game : games) {
        ASSERT_EQ(entries.count(game.gid), 1u) << game.gid;
        auto& entry = entries[game.gid];
        EXPECT_EQ(entry["name"], game.name);
        std::vector<std::string> volumes;
        for (const PackageFile& package : game.files)
            volumes.push_back(PackagePath(package.name));
        const ldtest::CReadResult read = ldtest::ReadWithLibarchive(volumes);
        ASSERT_EQ(read.status, 1) << game.gid << " " << read.error;
        std::string program;
        for (const auto& packed : read.entries)
            if (packed.name == game.alias + "/" + entry["launcher"]) program = packed.data;
        ASSERT_FALSE(program.empty()) << game.gid << " has no " << entry["launcher"];
        EXPECT_EQ(entry["launchersize"], std::to_string(program.size())) << game.gid;
        EXPECT_EQ(entry["md5"], GetStringMD5(program)) << game.gid;
        EXPECT_EQ(entry["osint"], std::to_string(std::strtoul(entry["osint"].c_str(), nullptr, 10))) << game.gid;
        masks.insert(entry["osint"]);
    }
    // Games that admit every system, and games that admit only some, so that both answers of the
    // client's system test come up.
    EXPECT_EQ(masks.count("0"), 1u);
    EXPECT_GE(masks.size(), 4u);
    EXPECT_EQ(entries[1001]["osint"], "0");
    EXPECT_EQ(entries[1004]["osint"], "3072"); // both editions of one system
    EXPECT_EQ(entries[1006]["osint"], "4");    // one system's 32-bit edition only
}

// The component list's reader takes the reply in one read of 1024 bytes, cuts it at commas and
// takes each value from between quotes, so the reply must be small, flat and all strings.
TEST_F(LdplatformTest, ComponentVersionLeadsToTheComponentList) {
    Start();
    httplib::Client data("127.0.0.1", m_ports["data"]);
    auto res = data.Get("/interface/ldsoft/getcomlib");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    EXPECT_LT(res->body.size(), 1024u);
    Json::Value reply;
    std::istringstream in(res->body);
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &reply, &errors)) << errors;
    ASSERT_EQ(reply.getMemberNames(), (std::vector<std::string>{"lastversion", "url"})) << res->body;
    for (const char* key : {"lastversion", "url"}) {
        ASSERT_TRUE(reply[key].isString()) << key;
        EXPECT_EQ(reply[key].asString().find_first_of(",\""), std::string::npos) << key;
    }
    const std::string url = reply["url"].asString();
    std::string body;
    ASSERT_NO_FATAL_FAILURE(FetchFromDataService(data, url, body));

    CXmlDoc doc;
    ASSERT_TRUE(doc.SetDoc(body)) << doc.GetError();
    ASSERT_TRUE(doc.FindElem("Components"));
    EXPECT_EQ(doc.GetAttrib("version"), reply["lastversion"].asString());
    EXPECT_GT(std::atoi(doc.GetAttrib("version").c_str()), 0);
    std::map<int, std::string> superIds;
    while (doc.FindChildElem("Component")) {
        const int id = std::atoi(doc.GetChildAttrib("ID").c_str());
        EXPECT_GT(id, 0);
        EXPECT_EQ(superIds.count(id), 0u) << id;
        superIds[id] = doc.GetChildAttrib("SuperID");
        EXPECT_FALSE(doc.GetChildAttrib("Name").empty()) << id;
        EXPECT_TRUE(std::set<std::string>({"HKLM", "HKCR", "HKCU", "HKU"}).count(doc.GetChildAttrib("KEY"))) << id;
        EXPECT_TRUE(std::set<std::string>({"REG_SZ", "REG_EXPAND_SZ", "REG_BINARY", "REG_DWORD"})
                        .count(doc.GetChildAttrib("Type")))
            << id;
        for (const char* key : {"SubKey", "VName", "Value"})
            EXPECT_FALSE(doc.GetChildAttrib(key).empty()) << key;
    }
    EXPECT_GE(superIds.size(), 2u);
    // A super id names a listed component or none.
    for (const auto& [id, super] : superIds)
        EXPECT_TRUE(super == "0" || superIds.count(std::atoi(super.c_str()))) << id << " -> " << super;
}

TEST_F(LdplatformTest, BugReportsFromLdsoftAreStored) {
    Start();
    ASSERT_EQ(RunCommand(std::string(LDSOFT_BIN) + " --data-dir " + ClientDir() + " config set UserID 4321").second, 0);
    ldtest::WriteFile(ClientDir() + "Cfg/GConfig.cfg", ldtest::ReadFile(StateDir() + "GConfig.cfg"));
    const std::string record = std::string("crash\0record\r\n--end", 19);
    ldtest::WriteFile(ClientDir() + "Log/1700000000.dmp", record);
    const std::string upload = std::string(LDSOFT_BIN) + " --data-dir " + ClientDir() + " --crash-report " +
                               ClientDir() + "Log/1700000000.dmp 2>&1";
    for (int n = 0; n < 2; ++n)
        ASSERT_EQ(RunCommand(upload).second, 0);

    const std::string reports = StateDir() + "bugreports/";
    // The second report of the same name is kept beside the first.
    for (const char* name : {"1700000000.dmp", "1-1700000000.dmp"}) {
        EXPECT_TRUE(ldtest::ReadFile(reports + name) == record) << name;
        EXPECT_EQ(ldtest::ReadFile(reports + name + ".txt"), "v123-4321\n") << name;
    }

    // An uploaded name with folders stays inside the reports folder; a body without a file part
    // is refused.
    httplib::Client data("127.0.0.1", m_ports["data"]);
    httplib::MultipartFormDataItems items = {
        {"m", "upload", "", ""}, {"withinfo", "v123-", "", ""}, {"file", "x", "../../escape.dmp", "image/jpg"}};
    auto res = data.Post("/interface/ldsoft/bugreport", items);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(ldtest::ReadFile(reports + "escape.dmp"), "x");
    EXPECT_FALSE(FileExists(m_dir / "escape.dmp"));
    EXPECT_FALSE(FileExists(StateDir() + "escape.dmp"));
    res = data.Post("/interface/ldsoft/bugreport", httplib::MultipartFormDataItems{{"m", "upload", "", ""}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
}

TEST_F(LdplatformTest, ControlRequestsInjectPackageFaultsUntilCleared) {
    Start();
    const PackageFile big = BigPackage().second;
    const std::string bytes = ldtest::ReadFile(PackagePath(big.name));
    const std::string file = "/" + big.name;
    httplib::Client client("127.0.0.1", m_ports["packages"]);
    auto control = [&](const std::string& query) {
        auto res = client.Post(("/_control/" + query).c_str());
        return res ? res->status : -1;
    };
    // Wrong bytes inside the second chunk: only they differ, in full answers and in ranges.
    ASSERT_EQ(control("fault?file=" + big.name + "&corrupt=" + std::to_string(kChunk + 10) + ",5"), 200);
    auto res = client.Get(file.c_str());
    ASSERT_TRUE(res);
    ASSERT_EQ(res->body.size(), bytes.size());
    for (size_t at = 0; at < bytes.size(); ++at) {
        const bool inside = at >= kChunk + 10 && at < kChunk + 15;
        ASSERT_EQ(res->body[at] != bytes[at], inside) << at;
    }
    res = client.Get(file.c_str(),
                     {{"Range", "bytes=" + std::to_string(kChunk + 12) + "-" + std::to_string(kChunk + 20)}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body.substr(3), bytes.substr(kChunk + 15, 6));
    EXPECT_NE(res->body.substr(0, 3), bytes.substr(kChunk + 12, 3));

    ASSERT_EQ(control("fault?file=" + big.name + "&status=503"), 200);
    res = client.Get(file.c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);

    // A cut body arrives short of its length, which the client's reader reports as a failure.
    ASSERT_EQ(control("fault?file=" + big.name + "&cut=100000&stallms=300"), 200);
    const auto started = std::chrono::steady_clock::now();
    res = client.Get(file.c_str());
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
    EXPECT_TRUE(!res || res->body.size() < bytes.size());

    for (const char* bad : {"fault?file=../games.json&status=503", "fault?file=x.rar", "fault?file=x.rar&cut=-1",
                            "fault?file=x.rar&corrupt=5", "fault?file=x.rar&status=abc"}) {
        EXPECT_EQ(control(bad), 400) << bad;
    }
    ASSERT_EQ(control("clear"), 200);
    res = client.Get(file.c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_TRUE(res->body == bytes);
}

} // namespace
} // namespace ld
