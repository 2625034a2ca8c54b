#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace ld {

struct CStatMessage;

// The statistics server: UDP on 127.0.0.1. It answers a registration with an installation number
// (the same number again for a machine id it has seen), acknowledges a hello, and takes
// heartbeats, usage events and tip clicks without an answer. Every datagram it receives, accepted
// or dropped, becomes one decoded line of <state>/stats.log. The numbers it has handed out are
// kept in <state>/stats-installations.txt, so a restarted platform knows its installations.
//
// Each installation also has a record: how often it registered, said hello and sent a heartbeat,
// its last heartbeat's window flag, and its events and tip clicks in the order they came. The
// records are kept in <state>/stats-records.json (RecordsJson's form), rewritten after every
// accepted datagram and before its answer goes out, so a client that has its answer, or a test
// that waits for an event, reads a file that already holds it.
//
// Start and Stop belong to the owning thread; everything else runs on the receive thread.
class CStatServer {
public:
    explicit CStatServer(std::string stateDir);
    ~CStatServer();
    CStatServer(const CStatServer&) = delete;
    CStatServer& operator=(const CStatServer&) = delete;

    // Binds 127.0.0.1:port (a free port when 0) and starts answering. False, with `error`, on failure.
    bool Start(int port, std::string* error);
    // Ends the receive thread and closes the socket. Safe to call more than once.
    void Stop();
    int Port() const { return m_port; }

    static constexpr const char* kLogFile = "stats.log";
    static constexpr const char* kInstallationsFile = "stats-installations.txt";
    static constexpr const char* kRecordsFile = "stats-records.json";
    // The oldest events and tip clicks of an installation are dropped beyond this many.
    static constexpr size_t kRecordLimit = 10000;

    // What the platform knows of one installation.
    struct CRecord {
        uint32_t registrations = 0;
        uint32_t hellos = 0;
        uint32_t heartbeats = 0;
        uint16_t visible = 0; // of the last heartbeat
        uint16_t version = 0;
        uint16_t partner = 0;
        std::vector<std::pair<uint8_t, uint32_t>> events; // (event byte, id), oldest first
        std::vector<uint32_t> tips;
    };

    // {"<installation>": {"registrations": n, "hellos": n, "heartbeats": n, "visible": 0|1,
    //  "version": n, "partner": n, "events": [{"event": e, "id": i}, ...], "tips": [t, ...]}, ...}
    static std::string RecordsJson(const std::map<uint32_t, CRecord>& records);
    static std::map<uint32_t, CRecord> RecordsFromJson(const std::string& text);

private:
    void Receive();
    void Handle(std::string_view datagram, const sockaddr_in& from);
    // The text after the sender in the datagram's log line; fills `answer` when one is due.
    std::string Respond(const CStatMessage& message, std::string* answer);
    uint32_t InstallationFor(const std::array<uint8_t, 16>& machineId);
    void LoadInstallations();
    void Record(const CStatMessage& message, uint32_t installation);
    void WriteLogLine(const sockaddr_in& from, const std::string& text);

    const std::string m_stateDir;
    int m_port = 0;
    int m_socket = -1;
    int m_wake = -1; // eventfd that Stop signals to end the receive thread
    int m_logFile = -1;
    std::thread m_thread;
    // Machine id (32 hex digits) to installation number; the receive thread's own once started.
    std::map<std::string, uint32_t> m_installations;
    uint32_t m_lastInstallation = 0;
    std::map<uint32_t, CRecord> m_records; // the receive thread's own once started
};

} // namespace ld
