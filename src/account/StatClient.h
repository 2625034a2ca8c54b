#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "account/StatPacket.h"

namespace ld {

class CConfig;
class IMonoClock;

// Where the client stands with the statistics server: unregistered (installation 0, registers),
// known (a number from the configuration, says hello until acknowledged), acknowledged (sends
// heartbeats). Acknowledgement is never withdrawn. Pure state; the statistics thread owns it.
class CStatState {
public:
    CStatState(uint32_t installation, uint16_t partner, const std::array<uint8_t, 16>& machineId)
        : m_installation(installation), m_partner(partner), m_machineId(machineId) {}

    // The body the next timed datagram carries: register, hello or heartbeat.
    std::string TimedBody(bool windowVisible) const;
    std::string EventBody(uint8_t event, uint32_t id) const;
    std::string TipClickBody(uint32_t tip) const;

    // Applies an answer; true when it assigned an installation number that must be saved.
    bool Apply(const CStatAnswer& answer);

    uint32_t Installation() const { return m_installation; }
    bool Acknowledged() const { return m_acknowledged; }

private:
    uint32_t m_installation;
    const uint16_t m_partner;
    const std::array<uint8_t, 16> m_machineId;
    bool m_acknowledged = false;
};

struct CStatClientOptions {
    std::string host; // dotted IPv4 address or a host name, resolved once by the thread
    int port = 2011;
    uint16_t partner = 0; // low 16 bits of the distribution-partner number
    std::array<uint8_t, 16> machineId{};
    CConfig* config = nullptr;   // UserID is read at Start and written when the server assigns it
    IMonoClock* clock = nullptr; // the system clock when null
};

// The UDP channel to the statistics server: one thread that resolves the server's name, sends a
// register, hello or heartbeat datagram every 20 s, sends queued events and tip clicks as soon as
// they come, and takes the server's answers. Nothing is ever reported: an unresolvable name or a
// failed send loses datagrams, a malformed answer is dropped.
//
// Threads: Start and Stop belong to the owner. QueueEvent, QueueTipClick, SetWindowVisible,
// Installation and Acknowledged may be called from any thread. The statistics thread writes UserID
// through CConfig, whose lock serialises it with the user-interface thread.
class CStatClient {
public:
    static constexpr int64_t kHeartbeatMs = 20000;
    // How long a wait lasts before the thread looks at the clock again.
    static constexpr int kStepMs = 50;
    // Events beyond this many unsent ones are dropped, so a thread that cannot send never grows.
    static constexpr size_t kQueueLimit = 1024;

    explicit CStatClient(CStatClientOptions options);
    ~CStatClient(); // Stop
    CStatClient(const CStatClient&) = delete;
    CStatClient& operator=(const CStatClient&) = delete;

    // Opens the socket and starts the thread; false when either could not be made.
    bool Start();
    // Asks the thread to end, without waiting. Any thread.
    void RequestStop();
    // Ends the thread within about one step: it never waits on the network, and a name that is
    // still being resolved is given up.
    void Stop();

    void QueueEvent(uint8_t event, uint32_t id);
    void QueueTipClick(uint32_t tip);
    void SetWindowVisible(bool visible) { m_visible.store(visible); }

    uint32_t Installation() const { return m_installation.load(); }
    bool Acknowledged() const { return m_acknowledged.load(); }

private:
    void Run();
    bool Resolve();
    void Send(const std::string& body);
    void ReceiveAnswers(CStatState& state);
    void Wake();

    const CStatClientOptions m_options;
    IMonoClock& m_clock;
    int m_socket = -1;
    int m_wake = -1; // eventfd: a queued datagram or a stop
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_visible{false};
    std::atomic<uint32_t> m_installation{0}; // mirrors the thread's state for other threads
    std::atomic<bool> m_acknowledged{false};
    uint32_t m_address = 0;  // the server's IPv4 address in network order; statistics thread only
    bool m_resolved = false; // statistics thread only

    // An event or a tip click waiting for the thread, which builds its body with the installation
    // number of the moment it is sent.
    struct CQueued {
        bool tip = false;
        uint8_t event = 0;
        uint32_t value = 0; // the id of an event, the value of a tip
    };
    std::mutex m_queueLock;
    std::deque<CQueued> m_queue; // guarded by m_queueLock
};

} // namespace ld
