/*
 * Runs the local platform as one loopback HTTP server per role, each listening on its own thread.
 * The constructor builds the services and hands them lambdas that read the role origins from
 * m_ports, which hold real ports only after Start has bound every server. Start registers each
 * role's routes, binds the servers in role order and starts the statistics server, and only then
 * launches the listening threads. Stop waits for those threads, stops and joins them, and drops
 * the servers. Package and web-game files both go through SendFile, which streams a file by ranges
 * and applies the CPackageFault set through the control requests.
 */
#include "PlatformServer.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "ChecksumList.h"
#include "ContentService.h"
#include "DataService.h"
#include "InfoReplies.h"
#include "Portal.h"
#include "Tips.h"
#include "UserService.h"
#include "platform/Paths.h"

namespace ld {
namespace {

// A request path is served only when it names a plain file name below the packages folder:
// no "..", no hidden names, no sub-folders.
bool IsServableName(const std::string& name) {
    // A leading dot turns away "." and "..", and with no slash or backslash the name cannot reach
    // outside the packages folder. "a..b" still passes, because it is one plain name.
    if (name.empty() || name[0] == '.') return false;
    return name.find('/') == std::string::npos && name.find('\\') == std::string::npos;
}

// The platform's accounts as they appear in the rankings: by their nicknames.
std::vector<CInfoReplies::CPlayer> InfoPlayers() {
    // Each demo account is listed by its uid and nickname, in the order DemoAccounts gives them.
    std::vector<CInfoReplies::CPlayer> players;
    for (const CUserAccount& account : CUserService::DemoAccounts())
        players.push_back({account.uid, account.nickname});
    return players;
}

} // namespace

int32_t CPlatformServer::UidOfCode(const std::string& authcode) const {
    // Without a user service, or for a code it does not know, the answer is uid 0.
    const std::optional<CUserAccount> account = m_users ? m_users->AccountOfCode(authcode) : std::nullopt;
    return account ? account->uid : 0;
}

// Members are built in declaration order. So m_users exists before m_portal takes a copy of its
// pointer, and `games` is copied into each service until m_data, built after the others that need
// it, takes it by move. The origin lambdas capture this and read m_ports only when called, so they
// give port 0 until Start has bound the servers.
CPlatformServer::CPlatformServer(std::string stateDir, std::vector<CDemoGame> games)
    : m_packagesDir(WithTrailingSlash(stateDir) + "packages/"), m_webGameFiles(WebGameFiles(games)),
      m_content(
          std::make_unique<CContentService>(stateDir, games, [this] { return Origin(EPlatformRole::kPackages); })),
      m_info(std::make_unique<CInfoReplies>(
          games, InfoPlayers(), [this](const std::string& code) { return UidOfCode(code); },
          [this] { return Origin(EPlatformRole::kContent); })),
      m_users(std::make_shared<CUserService>(
          stateDir, [this] { return Origin(EPlatformRole::kUser); },
          [this] { return Origin(EPlatformRole::kPortal); })),
      m_portal(std::make_unique<CPortal>(stateDir, games, m_users, [this] { return Origin(EPlatformRole::kUser); })),
      m_stat(stateDir),
      m_data(std::make_unique<CDataService>(
          stateDir, std::move(games), [this] { return Origin(EPlatformRole::kPackages); },
          [this] { return Origin(EPlatformRole::kData); }, [this] { return Origin(EPlatformRole::kPortal); },
          [this] { return Origin(EPlatformRole::kWebGame); })),
      m_tips(std::make_unique<CPlatformTips>([this] { return Origin(EPlatformRole::kWebGame); },
                                             [this] { return Origin(EPlatformRole::kPortal); })) {}

// Only games of the web-game task type contribute. Each of their files adds its own name and the
// path of its checksum list, so any other name asked of the web-game host answers 404.
std::set<std::string> CPlatformServer::WebGameFiles(const std::vector<CDemoGame>& games) {
    std::set<std::string> names;
    for (const CDemoGame& game : games) {
        if (game.taskType != kWebGameTask) continue;
        for (const CDemoPackageFile& file : game.files) {
            names.insert(file.name);
            names.insert(CChecksumList::ListPathFor(file.name));
        }
    }
    return names;
}

std::string CPlatformServer::Origin(EPlatformRole role) const {
    return "http://127.0.0.1:" + std::to_string(Port(role));
}

CPlatformServer::~CPlatformServer() {
    // The threads are stopped and joined before the members their handlers use are destroyed.
    Stop();
}

const char* CPlatformServer::RoleName(EPlatformRole role) {
    switch (role) {
    case EPlatformRole::kData:
        return "data";
    case EPlatformRole::kUser:
        return "user";
    case EPlatformRole::kContent:
        return "content";
    case EPlatformRole::kPortal:
        return "portal";
    case EPlatformRole::kWebGame:
        return "webgame";
    case EPlatformRole::kPackages:
        return "packages";
    case EPlatformRole::kCount:
        break;
    }
    // kCount and any value outside the enum give an empty name.
    return "";
}

void CPlatformServer::SendFile(const std::string& name, const CPackageFault& fault, httplib::Response& res) const {
    // Ranges, the 206 status, Content-Range and Content-Length (also on HEAD) come from httplib's
    // handling of a content provider with a known length; the file is read only as it is sent.
    const std::string path = m_packagesDir + name;
    struct stat st {};
    // A missing file, a folder, or a name IsServableName rejects answers 404 before any fault
    // applies, so a fault never makes an absent file appear.
    if (!IsServableName(name) || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        res.status = 404;
        return;
    }
    // A status fault answers without a body and without opening the file; cut, stall and corrupt
    // faults are applied inside the provider.
    if (fault.status > 0) {
        res.status = fault.status;
        return;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        res.status = 404;
        return;
    }
    // The descriptor is owned by a shared pointer that the provider copies, so it closes when the
    // last copy of the provider is destroyed.
    auto file = std::shared_ptr<int>(new int(fd), [](int* p) {
        ::close(*p);
        delete p;
    });
    // Counts the body bytes this response has sent across every call of the provider. Cut and
    // stall are measured against this count, not against the file offset.
    auto sent = std::make_shared<int64_t>(0);
    // Only names ending in ".htm" are sent as HTML; every other name goes as plain bytes.
    const char* type = name.size() > 4 && name.compare(name.size() - 4, 4, ".htm") == 0 ? "text/html; charset=utf-8"
                                                                                        : "application/octet-stream";
    res.set_content_provider(static_cast<size_t>(st.st_size), type,
                             [file, fault, sent](size_t offset, size_t length, httplib::DataSink& sink) {
                                 // The stall happens once per response, before its first byte,
                                 // since after any write *sent is above 0.
                                 if (*sent == 0 && fault.stallMs > 0)
                                     std::this_thread::sleep_for(std::chrono::milliseconds(fault.stallMs));
                                 char buffer[65536];
                                 // Each call sends at most 64 KiB; for the rest of `length`,
                                 // httplib calls again at the advanced offset.
                                 size_t take = std::min(length, sizeof(buffer));
                                 // With cut=100000 the first call takes 65536 bytes and the second
                                 // takes min(65536, 100000-65536) = 34464. The third call gets
                                 // take 0 and drops the connection.
                                 if (fault.cutBytes >= 0)
                                     take = std::min<size_t>(take, static_cast<size_t>(fault.cutBytes - *sent));
                                 // Returning false drops the connection: the body ends short of its length.
                                 if (take == 0) return false;
                                 // pread reads at the given offset without moving the descriptor's
                                 // position, so each call reads exactly the bytes httplib asked
                                 // for.
                                 ssize_t got = ::pread(*file, buffer, take, static_cast<off_t>(offset));
                                 // A read error or end of file ends the body short, the same way a
                                 // cut does.
                                 if (got <= 0) return false;
                                 // The offset is passed on as the file offset Corrupt expects, so
                                 // the corrupt window always covers the same file bytes.
                                 CPackageFaults::Corrupt(fault, static_cast<int64_t>(offset), buffer,
                                                         static_cast<size_t>(got));
                                 *sent += got;
                                 // A failed write returns false, which stops the body like a cut.
                                 return sink.write(buffer, static_cast<size_t>(got));
                             });
}

void CPlatformServer::ServeWebGames(httplib::Server& server) {
    // The web games' pages and their checksum lists, which the client downloads like packages.
    const std::string pattern = std::string(CDataService::kWebGameFilesPath) + "(.+)";
    // Web-game files are sent with no fault, even when a fault is set for the same name on the
    // package host.
    server.Get(pattern, [this](const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.matches[1];
        if (m_webGameFiles.count(name) == 0) {
            res.status = 404;
            return;
        }
        SendFile(name, CPackageFault{}, res);
    });
}

void CPlatformServer::ServePackages(httplib::Server& server) {
    // Any GET path names a file. A path with a slash, such as "/_control/fault", fails
    // IsServableName inside SendFile and answers 404.
    server.Get(R"(/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.matches[1];
        // The fault is looked up per request, so a fault set or cleared takes effect on the next
        // download of the file.
        SendFile(name, m_faults.Find(name), res);
    });
    server.Post("/_control/fault", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.get_param_value("file");
        CPackageFault fault;
        // The name must be one the package host would serve. A bad name or malformed settings
        // answer 400 and leave the file's old fault in place.
        if (!IsServableName(name) || !CPackageFaults::Parse(req.params, &fault)) {
            res.status = 400;
            return;
        }
        m_faults.Set(name, fault);
        res.set_content("ok", "text/plain");
    });
    server.Post("/_control/clear", [this](const httplib::Request&, httplib::Response& res) {
        m_faults.Clear();
        res.set_content("ok", "text/plain");
    });
}

bool CPlatformServer::Start(int portBase, std::string* error) {
    // Roles are bound in enum order. With portBase 8000, data gets 8000, user 8001, content 8002,
    // portal 8003, web game 8004 and packages 8005.
    for (size_t i = 0; i < m_ports.size(); ++i) {
        auto server = std::make_unique<httplib::Server>();
        if (static_cast<EPlatformRole>(i) == EPlatformRole::kPackages) ServePackages(*server);
        if (static_cast<EPlatformRole>(i) == EPlatformRole::kData) m_data->Register(*server);
        if (static_cast<EPlatformRole>(i) == EPlatformRole::kContent) {
            // The list replies are wired before the content routes are registered, so the content
            // service answers resource lists from m_info.
            m_content->SetListReplies(
                [this](const std::string& type, const std::string& gid) { return m_info->ResourceList(type, gid); });
            m_content->Register(*server);
            m_info->RegisterContent(*server);
            m_portal->Sections().RegisterSearch(*server, [this] { return Origin(EPlatformRole::kPortal); });
        }
        if (static_cast<EPlatformRole>(i) == EPlatformRole::kPortal) m_portal->Register(*server);
        if (static_cast<EPlatformRole>(i) == EPlatformRole::kUser) {
            CUserService::Register(*server, m_users);
            m_info->RegisterUser(*server);
            m_portal->RegisterUserPages(*server, [this] { return Origin(EPlatformRole::kPortal); });
        }
        if (static_cast<EPlatformRole>(i) == EPlatformRole::kWebGame) {
            ServeWebGames(*server);
            m_tips->Register(*server);
            m_portal->Sections().RegisterWebGames(*server, [this] { return Origin(EPlatformRole::kPortal); });
        }
        int port = portBase + static_cast<int>(i);
        // With portBase 0 httplib picks a free port. A failed fixed bind is turned into -1, so
        // both kinds of failure reach the check below.
        if (portBase == 0) {
            port = server->bind_to_any_port("127.0.0.1");
        } else if (!server->bind_to_port("127.0.0.1", port)) {
            port = -1;
        }
        // A failure stops the servers bound so far. None of them has a thread yet, so Stop skips
        // its wait.
        if (port <= 0) {
            *error = std::string("cannot bind the ") + RoleName(static_cast<EPlatformRole>(i)) + " port " +
                     std::to_string(portBase + static_cast<int>(i));
            Stop();
            return false;
        }
        m_ports[i] = port;
        m_servers.push_back(std::move(server));
    }
    // The statistics server starts only after every HTTP port is bound, and it gets the same base
    // as the data service.
    if (!m_stat.Start(portBase == 0 ? 0 : portBase, error)) {
        Stop();
        return false;
    }
    // Threads start only once every port is known, so no request can see an origin of port 0.
    for (auto& server : m_servers)
        m_threads.emplace_back([s = server.get()] { s->listen_after_bind(); });
    return true;
}

void CPlatformServer::Stop() {
    // httplib's stop() does nothing before listen has begun, so a server whose thread has not
    // got there yet would never end; wait for it to run first.
    if (!m_threads.empty()) {
        for (auto& server : m_servers) {
            // Each server gets up to 500 waits of 2 ms, about one second, to start listening.
            for (int i = 0; i < 500 && !server->is_running(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    for (auto& server : m_servers)
        server->stop();
    for (auto& thread : m_threads)
        thread.join();
    // Clearing both vectors means a later Stop, such as the destructor's after a failed Start,
    // finds no servers to stop.
    m_threads.clear();
    m_servers.clear();
    m_stat.Stop();
}

} // namespace ld
