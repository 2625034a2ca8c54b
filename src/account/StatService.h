#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "account/StatClient.h"
#include "account/StatLevel.h"
#include "account/StatReports.h"
#include "platform/MessageTarget.h"

namespace ld {

class CConfig;
class IMonoClock;

// Posted to the main window (EAppWindow::kMain) whenever the user's level information changed:
// wParam the shown level, lParam the percent, and the whole record in the text (read it with
// LevelFromMessage). The level bar draws from it.
inline constexpr uint32_t kMsgLevelChanged = 1170;

CAppMessage LevelMessage(const CUserLevel& level);
bool LevelFromMessage(const CAppMessage& message, CUserLevel* level);

// What the statistics need from the layers above and around them.
struct CStatServiceEnv {
    CConfig* config = nullptr; // UserID
    // A value of the service table: the statistics server (StatServerHost, StatServerPort) and
    // the user service's report addresses.
    std::function<std::string(const std::string& key)> service;
    // "scheme://host:port" of the data service, where the game statistics addresses go.
    std::string dataOrigin;
    // The game library's record type of a game (event 5 tells the server the kind of game); -1
    // when the game is not in the library.
    std::function<int(int gid)> gameRecordType;
    std::function<std::string()> authCode; // empty while nobody is signed in
    std::function<int64_t()> playTime;
    std::function<int64_t()> takePlayTime;
    uint32_t unionId = 0; // the distribution-partner number
    std::array<uint8_t, 16> machineId{};
    IMonoClock* clock = nullptr;
    // For tests: how the reports fetch (CInetFetch when empty).
    std::function<bool(const std::string& url, std::string* body, const std::atomic<bool>& cancel)> fetch;

    // The running client's: the process-wide configuration and service table, the signed-in
    // account, the partner number from the registry and this machine's id. The caller adds the
    // game library's functions.
    static CStatServiceEnv System();
};

// The usage statistics of a running client: the UDP channel (CStatClient), the HTTP reports
// (CStatReports) and the usage-event sink that feeds both. One runs per process while a client
// session is started; its operations are reachable through the functions below.
//
// Threads: the owner starts and stops it. ReportEvent may be called from any thread. Lock order:
// the running service's lock (StatService.cpp) before the queue locks of the client and the
// reports; the game library and the account are never asked while either is held.
class CStatService {
public:
    static constexpr const char* kHostKey = "StatServerHost";
    static constexpr const char* kPortKey = "StatServerPort";
    // The deployment's statistics server when the service table names none.
    static constexpr const char* kDefaultHost = "stat.ldsoft.example";
    static constexpr int kDefaultPort = 2011;

    explicit CStatService(CStatServiceEnv env);
    ~CStatService(); // Stop
    CStatService(const CStatService&) = delete;
    CStatService& operator=(const CStatService&) = delete;

    // Starts both threads and becomes the process's statistics: usage events and the functions
    // below reach this object until Stop.
    bool Start();
    // Asks both threads to end and cuts their requests short, without waiting, so that an owner
    // with more to stop lets them end meanwhile. Owner's thread.
    void RequestStop();
    // Stops taking events and ends both threads; never waits on the network for more than about
    // a second.
    void Stop();

    // One usage event: events 0 to 3, 5, 7 and 8 fetch their statistics address (with the
    // percent-encoded auth code while signed in) and send an event datagram; event 5 carries
    // 11, 12 or 13 in the datagram for library types 0 or 1, 3 and 4. Other events send nothing.
    void ReportEvent(int event, int id);

    // The game statistics address of an event ("" for events that have none).
    static std::string EventPath(int event, uint16_t partner, int id);
    // The datagram's event byte for event 5 and a game of library `recordType`.
    static uint8_t StartedEventByte(int recordType);

    CStatClient& Client() { return m_client; }
    CStatReports& Reports() { return m_reports; }

private:
    // The request and the datagram of one event, made from copies of the environment's
    // functions, so that the game library and the account are asked without any lock of the
    // statistics held.
    struct CEventPlan {
        std::string url; // empty: no request
        uint8_t eventByte = 0;
        bool send = false; // false: the event has neither request nor datagram
    };
    static CEventPlan PlanEvent(const CStatServiceEnv& env, uint16_t partner, int event, int id);
    // Queues what a plan says; only queues, so it may run under the running service's lock.
    void Dispatch(CEventPlan plan, uint32_t id);

    CStatServiceEnv m_env;
    const uint16_t m_partner;
    CStatClient m_client;
    CStatReports m_reports;
    bool m_started = false;
};

// The running statistics, for the windows: each does nothing while none runs. Any thread.
void StatReportTipClick(uint32_t tip);
void StatRefreshLevel();
void StatReportOnline();
void StatSetWindowVisible(bool visible);
CUserLevel StatCurrentLevel();

} // namespace ld
