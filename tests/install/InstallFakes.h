// Fakes shared by the install tests: a runner that starts nothing, a recording task, and the
// client log the installers write to.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/Log.h"
#include "install/Install.h"
#include "install/WineRunner.h"
#include "platform/FileUtil.h"
#include "platform/Paths.h"
#include "platform/TextCodec.h"

namespace ldtest {

class CFakeWineRunner : public ld::IWineRunner {
public:
    bool hasWine = true;
    bool startOk = true;
    int exitStatus = 0; // what every started tool ends with (-1: it did not end in time)

    bool HasWine() override { return hasWine; }

    ld::CSpawnResult Start(const ld::CSpawnRequest& request) override {
        std::lock_guard lock(m_lock);
        m_requests.push_back(request);
        ld::CSpawnResult result;
        result.ok = startOk;
        result.pid = startOk ? 4242 : 0;
        if (!startOk) result.error = "refused by the test";
        return result;
    }

    bool WaitForTree(pid_t, const std::function<bool()>& cancelled) override { return !(cancelled && cancelled()); }
    int WaitForExit(pid_t, int) override { return exitStatus; }

    // Each started command as one line: program, then the arguments, separated by blanks.
    std::vector<std::string> Commands() {
        std::lock_guard lock(m_lock);
        std::vector<std::string> lines;
        for (const ld::CSpawnRequest& r : m_requests) {
            std::string line = r.program;
            for (const std::string& arg : r.args)
                line += " " + arg;
            lines.push_back(line);
        }
        return lines;
    }
    std::vector<ld::CSpawnRequest> Requests() {
        std::lock_guard lock(m_lock);
        return m_requests;
    }

private:
    std::mutex m_lock;
    std::vector<ld::CSpawnRequest> m_requests;
};

// A task as the installers see it: records what they report and lets the test wait for it.
class CRecordingNotify : public ld::IInstallNotify {
public:
    void OnInstallProgress(uint64_t total, uint64_t done) override {
        std::lock_guard lock(m_lock);
        lastTotal = total;
        lastDone = done;
        ++progressCalls;
    }
    void OnInstallComplete() override { Add("complete"); }
    void OnInstallError(int code) override { Add("error " + std::to_string(code)); }
    void OnInstallWarning(const std::string& text) override { Add("warning " + text); }

    // Waits up to `seconds` for the first report; the reports so far.
    std::vector<std::string> WaitForReport(int seconds = 20) {
        std::unique_lock lock(m_lock);
        m_changed.wait_for(lock, std::chrono::seconds(seconds), [this] { return !m_events.empty(); });
        return m_events;
    }
    std::vector<std::string> Events() {
        std::lock_guard lock(m_lock);
        return m_events;
    }

    uint64_t lastTotal = 0; // guarded by m_lock
    uint64_t lastDone = 0;  // guarded by m_lock
    int progressCalls = 0;  // guarded by m_lock

private:
    void Add(std::string event) {
        std::lock_guard lock(m_lock);
        m_events.push_back(std::move(event));
        m_changed.notify_all();
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_events; // guarded by m_lock
};

// The text of today's client log, where the installers write what they could not do.
inline std::string TodaysLog() {
    std::string raw;
    ld::ReadWholeFile(ld::ClientDataDir() + "Log/" + ld::logdetail::DailyLogName(time(nullptr)), raw);
    return ld::GbkToUtf8(raw);
}

} // namespace ldtest
