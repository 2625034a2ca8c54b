/*
 * The datagram client and the HTTP reports are joined into one process-wide statistics service,
 * built from a single environment. Start brings up the client, then the reports, then publishes
 * the object in g_running and installs the usage-event sink; Stop undoes these in reverse order
 * before joining the threads. Events are planned with copies of the environment's functions and no
 * lock held. Only the final queuing runs under g_runningLock, which the free functions at the end
 * also take before they reach the running service.
 */
#include "account/StatService.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "account/AccountState.h"
#include "account/StatMachineId.h"
#include "app/Config.h"
#include "app/ServiceTable.h"
#include "app/UsageEvents.h"
#include "platform/Registry.h"
#include "platform/TextCodec.h"

namespace ld {
namespace {

// The running service. Lock order: g_runningLock before the queues' locks of the service.
std::mutex g_runningLock;
// Set only by Start; Stop clears it only while it still names the stopping object.
CStatService* g_running = nullptr; // guarded by g_runningLock

CStatClientOptions ClientOptions(const CStatServiceEnv& env) {
    CStatClientOptions options;
    options.host = env.service ? env.service(CStatService::kHostKey) : std::string();
    if (options.host.empty()) options.host = CStatService::kDefaultHost;
    const std::string port = env.service ? env.service(CStatService::kPortKey) : std::string();
    const long value = std::strtol(port.c_str(), nullptr, 10);
    // "8080" gives 8080. An empty, zero, negative, non-numeric or above-65535 value falls back to
    // port 2011.
    options.port = value > 0 && value < 65536 ? static_cast<int>(value) : CStatService::kDefaultPort;
    // Only the low 16 bits of the partner number are kept: 0x12345 becomes 0x2345.
    options.partner = static_cast<uint16_t>(env.unionId & 0xFFFF);
    options.machineId = env.machineId;
    options.config = env.config;
    options.clock = env.clock;
    return options;
}

CStatReportsEnv ReportsEnv(const CStatServiceEnv& env) {
    // The check interval stays 0, so the reports use their own kCodeCheckMs.
    CStatReportsEnv reports;
    reports.service = env.service;
    reports.authCode = env.authCode;
    reports.playTime = env.playTime;
    reports.takePlayTime = env.takePlayTime;
    reports.fetch = env.fetch;
    reports.clock = env.clock;
    return reports;
}

} // namespace

CAppMessage LevelMessage(const CUserLevel& level) {
    // Five ints need at most 59 characters with their spaces, well inside 96.
    char text[96];
    std::snprintf(text, sizeof text, "%d %d %d %d %d", level.level, level.shownLevel, level.percent, level.experience,
                  level.rank);
    return {kMsgLevelChanged, level.shownLevel, level.percent, text};
}

bool LevelFromMessage(const CAppMessage& message, CUserLevel* level) {
    if (message.message != kMsgLevelChanged) return false;
    CUserLevel read;
    // All five numbers must parse; otherwise `level` is left untouched.
    if (std::sscanf(message.text.c_str(), "%d %d %d %d %d", &read.level, &read.shownLevel, &read.percent,
                    &read.experience, &read.rank) != 5)
        return false;
    *level = read;
    return true;
}

CStatServiceEnv CStatServiceEnv::System() {
    CStatServiceEnv env;
    env.config = &CConfig::Instance();
    env.service = [](const std::string& key) { return CServiceTable::Instance().Get(key); };
    env.dataOrigin = CServiceTable::Instance().DataServiceOrigin();
    env.authCode = [] { return AccountAuthCode(); };
    env.unionId = ReadUnionID();
    // Reads the network adapters, the disks, the machine id file and the processor at this call.
    env.machineId = StatMachineId();
    return env;
}

// The members after m_env are built from it, which works because m_env is declared first.
CStatService::CStatService(CStatServiceEnv env)
    : m_env(std::move(env)), m_partner(static_cast<uint16_t>(m_env.unionId & 0xFFFF)), m_client(ClientOptions(m_env)),
      m_reports(ReportsEnv(m_env)) {
    // The listener runs on the reports thread, so it only posts the level to the main window.
    m_reports.SetLevelListener([](const CUserLevel& level) { PostAppMessage(EAppWindow::kMain, LevelMessage(level)); });
}

CStatService::~CStatService() {
    Stop();
}

bool CStatService::Start() {
    if (m_started) return true;
    if (!m_client.Start()) return false;
    if (!m_reports.Start()) {
        // The client is stopped again, so a failed Start leaves no thread running and m_started
        // false.
        m_client.Stop();
        return false;
    }
    m_started = true;
    {
        std::lock_guard guard(g_runningLock);
        g_running = this;
    }
    // The sink may be running on another thread while Stop runs, so it never holds this object:
    // it plans the event with its own copy of the environment and hands it to whatever service
    // runs when it gets the lock.
    SetUsageEventSink([env = m_env, partner = m_partner](int code, int id) {
        // Planning asks the game library and the account with no lock held.
        CEventPlan plan = PlanEvent(env, partner, code, id);
        if (!plan.send) return;
        std::lock_guard guard(g_runningLock);
        // By now the sink's service may be gone or replaced; the event goes to whichever service
        // runs, or nowhere.
        if (g_running) g_running->Dispatch(std::move(plan), static_cast<uint32_t>(id));
    });
    return true;
}

void CStatService::RequestStop() {
    if (!m_started) return;
    m_reports.RequestStop();
    m_client.RequestStop();
}

void CStatService::Stop() {
    if (!m_started) return;
    m_started = false;
    // No caller reaches the threads once both ways in are closed.
    SetUsageEventSink({});
    {
        std::lock_guard guard(g_runningLock);
        // Another service may already have taken the slot, and it is left in place.
        if (g_running == this) g_running = nullptr;
    }
    m_reports.Stop();
    m_client.Stop();
}

std::string CStatService::EventPath(int event, uint16_t partner, int id) {
    const char* pattern = nullptr;
    switch (event) {
    case kUsageDownloadCreated:
        pattern = "/statistics/all/3?coopid=%d&gid=%d";
        break;
    case kUsageDownloadDone:
        pattern = "/notification/game/download/done?unionid=%d&gid=%d";
        break;
    case kUsageGameRecorded:
        pattern = "/statistics/all/10?coopid=%d&gid=%d";
        break;
    case kUsageGameRemoved:
        pattern = "/statistics/all/5?coopid=%d&gid=%d";
        break;
    case kUsageGameStarted:
        pattern = "/statistics/all/4?coopid=%d&gid=%d";
        break;
    case kUsageToolRecorded:
        pattern = "/statistics/all/7?coopid=%d&aid=%d";
        break;
    case kUsageToolStarted:
        pattern = "/statistics/all/8?coopid=%d&aid=%d";
        break;
    default:
        return {};
    }
    char path[128];
    // Event kUsageGameStarted with partner 7 and id 42 gives "/statistics/all/4?coopid=7&gid=42".
    std::snprintf(path, sizeof path, pattern, static_cast<int>(partner), id);
    return path;
}

uint8_t CStatService::StartedEventByte(int recordType) {
    switch (recordType) {
    case 0:
    case 1:
        return 11;
    case 3:
        return 12;
    case 4:
        return 13;
    default:
        // Type 2, any other type and -1 (a game outside the library) keep the plain started event.
        return kUsageGameStarted;
    }
}

CStatService::CEventPlan CStatService::PlanEvent(const CStatServiceEnv& env, uint16_t partner, int event, int id) {
    CEventPlan plan;
    const std::string path = EventPath(event, partner, id);
    if (path.empty()) return plan;
    // For a known event a datagram is always sent, even when there is no data origin to build a
    // request from.
    plan.send = true;
    plan.eventByte = static_cast<uint8_t>(event);
    if (event == kUsageGameStarted && env.gameRecordType) plan.eventByte = StartedEventByte(env.gameRecordType(id));
    if (env.dataOrigin.empty()) return plan;
    plan.url = env.dataOrigin + path;
    const std::string authCode = env.authCode ? env.authCode() : std::string();
    // While nobody is signed in, the address goes out without an auth code.
    if (!authCode.empty()) plan.url += "&authcode=" + PercentEncode(authCode);
    return plan;
}

void CStatService::Dispatch(CEventPlan plan, uint32_t id) {
    if (!plan.send) return;
    if (!plan.url.empty()) m_reports.QueueGet(std::move(plan.url));
    m_client.QueueEvent(plan.eventByte, id);
}

void CStatService::ReportEvent(int event, int id) {
    // Runs the environment's functions on the caller's thread and queues without g_runningLock.
    Dispatch(PlanEvent(m_env, m_partner, event, id), static_cast<uint32_t>(id));
}

void StatReportTipClick(uint32_t tip) {
    // Held across the call so that Stop cannot clear the service between the test and its use.
    std::lock_guard guard(g_runningLock);
    if (g_running) g_running->Client().QueueTipClick(tip);
}

void StatRefreshLevel() {
    std::lock_guard guard(g_runningLock);
    if (g_running) g_running->Reports().RefreshLevel();
}

void StatReportOnline() {
    std::lock_guard guard(g_runningLock);
    if (g_running) g_running->Reports().ReportOnlineNow();
}

void StatSetWindowVisible(bool visible) {
    std::lock_guard guard(g_runningLock);
    if (g_running) g_running->Client().SetWindowVisible(visible);
}

CUserLevel StatCurrentLevel() {
    std::lock_guard guard(g_runningLock);
    // All zero while no service runs.
    return g_running ? g_running->Reports().Level() : CUserLevel();
}

} // namespace ld
