/*
 * Runs a loopback UDP server for the client's statistics datagrams on its own thread, logging one
 * line per datagram and answering registrations and hellos. Start binds the socket, opens the
 * append-only log and loads the machine-to-installation map and the per-installation records from
 * the state folder, then starts Receive. Stop wakes that thread through an eventfd, joins it and
 * closes every descriptor. Receive passes each whole datagram to Handle, which decodes it, lets
 * Respond update the records and choose an answer, and writes the log line before sending that
 * answer. The installation map and the records are rewritten atomically after each change.
 */
#include "StatServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>

#include <json/json.h>

#include "account/StatDatagram.h"
#include "platform/FileUtil.h"
#include "platform/Paths.h"

namespace ld {
namespace {

// A receive buffer larger than any datagram the client sends, so a longer one is seen whole
// (and logged with its true size) rather than cut.
constexpr size_t kReceiveBuffer = 8192;

// Each byte becomes two lowercase digits, high nibble first, so 16 machine-id bytes give the 32
// characters LoadInstallations requires.
std::string Hex(const uint8_t* bytes, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xF];
    }
    return text;
}

// The GUID prefix as it may appear in a log line: a sender controls these bytes, so anything
// that is not printable ASCII is shown as "?" and cannot break the one-line-per-datagram rule.
std::string Printable(const std::string& text) {
    std::string shown = text;
    // Space and every byte from 0x80 up are replaced whether char is signed or not: signed, they
    // compare below 0x21; unsigned, above 0x7e.
    for (char& c : shown)
        if (c < 0x21 || c > 0x7e) c = '?';
    return shown;
}

// Values without a case, such as 4 or 6, give "unknown event"; Respond still logs the number
// beside the name.
const char* EventName(uint8_t event) {
    switch (event) {
    case 0:
        return "download task created";
    case 1:
        return "game download completed";
    case 2:
        return "game added";
    case 3:
        return "game removed";
    case 5:
        return "game started";
    case 7:
        return "tool added";
    case 8:
        return "tool started";
    // A started game's event byte tells the kind of its library record.
    case 11:
        return "game started (library type 0 or 1)";
    case 12:
        return "game started (library type 3)";
    case 13:
        return "game started (web game)";
    }
    return "unknown event";
}

std::string CommonFields(const CStatMessage& message) {
    return "installation=" + std::to_string(message.installation) + " version=" + std::to_string(message.version) +
           " partner=" + std::to_string(message.partner);
}

} // namespace

CStatServer::CStatServer(std::string stateDir) : m_stateDir(WithTrailingSlash(std::move(stateDir))) {}

CStatServer::~CStatServer() {
    Stop();
}

bool CStatServer::Start(int port, std::string* error) {
    if (m_thread.joinable()) return true;
    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // getsockname reads back the bound address, so a port of 0 lets the system choose and m_port
    // still reports the port actually bound.
    if (m_socket < 0 || m_wake < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        *error = "cannot bind the statistics UDP port " + std::to_string(port) + ": " + std::strerror(errno);
        // Stop closes whichever descriptors were opened and sets them to -1. No thread exists yet,
        // so it writes nothing to the eventfd.
        Stop();
        return false;
    }
    const std::string logPath = m_stateDir + kLogFile;
    m_logFile = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (m_logFile < 0) {
        *error = "cannot open " + logPath + ": " + std::strerror(errno);
        Stop();
        return false;
    }
    // State is loaded before the thread starts, so Receive never sees it half read. A missing
    // records file starts with no records.
    LoadInstallations();
    {
        std::string records;
        m_records = ReadWholeFile(m_stateDir + kRecordsFile, records) ? RecordsFromJson(records)
                                                                      : std::map<uint32_t, CRecord>();
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Receive(); });
    return true;
}

void CStatServer::Stop() {
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        // One 8-byte write makes the eventfd readable, which ends Receive's poll; join then waits
        // for the loop to return.
        if (::write(m_wake, &one, sizeof(one)) != sizeof(one)) std::perror("ldplatform: statistics stop");
        m_thread.join();
    }
    // Descriptors are closed only after the join, so the thread never polls a closed socket.
    // Resetting them to -1 makes the destructor's second Stop harmless.
    for (int* fd : {&m_socket, &m_wake, &m_logFile}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

void CStatServer::Receive() {
    char buffer[kReceiveBuffer];
    pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_wake, POLLIN, 0}};
    for (;;) {
        // There is no timeout: the loop sleeps until a datagram arrives or Stop signals, and
        // interrupted waits are retried.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            std::perror("ldplatform: statistics poll");
            return;
        }
        // The wake descriptor is checked first, so a stop ends the loop even while datagrams are
        // waiting.
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        // MSG_TRUNC makes recvfrom return the datagram's full length even when it did not fit,
        // which is how an oversized one is detected. MSG_DONTWAIT keeps a readiness that vanished
        // from blocking the loop; such a failed read is skipped.
        ssize_t got = ::recvfrom(m_socket, buffer, sizeof(buffer), MSG_TRUNC | MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0) continue;
        if (static_cast<size_t>(got) > sizeof(buffer)) {
            WriteLogLine(from, "dropped: " + std::to_string(got) + " bytes, longer than any datagram");
            continue;
        }
        Handle(std::string_view(buffer, static_cast<size_t>(got)), from);
    }
}

void CStatServer::Handle(std::string_view datagram, const sockaddr_in& from) {
    std::string guid, body, reason;
    CStatMessage message;
    // Whichever stage fails leaves its reason in `reason`, so the log line shows which check
    // refused the datagram.
    if (!CStatDatagram::Decode(datagram, &guid, &body, &reason) || !CStatMessage::Parse(body, &message, &reason)) {
        WriteLogLine(from, "dropped: " + reason);
        return;
    }
    std::string answer;
    std::string text = Respond(message, &answer);
    // The line is written before the answer goes out, so whoever receives an answer finds every
    // earlier datagram of the same sender already in the log.
    WriteLogLine(from, text + " guid=" + Printable(guid));
    // Only a register and an acknowledged hello set an answer; every other datagram is logged and
    // left unanswered.
    if (answer.empty()) return;
    const std::string datagramOut = CStatDatagram::Encode(answer);
    ::sendto(m_socket, datagramOut.data(), datagramOut.size(), 0, reinterpret_cast<const sockaddr*>(&from),
             sizeof(from));
}

// Any command but register is recorded before the switch under the installation the sender names,
// if that is non-zero; register is recorded under the number it is given. Commands outside the
// enum are still recorded, which updates version and partner, and are logged as "command N".
std::string CStatServer::Respond(const CStatMessage& message, std::string* answer) {
    // A hello of installation 0 is refused and belongs to nobody.
    if (message.command != static_cast<uint16_t>(EStatCommand::kRegister) && message.installation != 0)
        Record(message, message.installation);
    switch (static_cast<EStatCommand>(message.command)) {
    case EStatCommand::kRegister: {
        // A known machine gets its old number back, so a client that registers again keeps its
        // installation.
        uint32_t installation = InstallationFor(message.machineId);
        Record(message, installation);
        *answer = CStatMessage::RegisteredAnswer(installation);
        return "register version=" + std::to_string(message.version) + " partner=" + std::to_string(message.partner) +
               " machine=" + Hex(message.machineId.data(), 16) + " -> installation=" + std::to_string(installation);
    }
    case EStatCommand::kHello:
        // Installation 0 means "not registered": such a client must register, not be acknowledged.
        if (message.installation == 0) return "hello " + CommonFields(message) + " -> not acknowledged";
        *answer = CStatMessage::AcknowledgedAnswer();
        return "hello " + CommonFields(message) + " -> acknowledged";
    case EStatCommand::kHeartbeat:
        return "heartbeat " + CommonFields(message) + " visible=" + std::to_string(message.visible);
    case EStatCommand::kEvent:
        return "event " + CommonFields(message) + " event=" + std::to_string(message.event) + " (" +
               EventName(message.event) + ") id=" + std::to_string(message.id);
    case EStatCommand::kTipClick:
        return "tipclick " + CommonFields(message) + " tip=" + std::to_string(message.tip);
    }
    return "command " + std::to_string(message.command);
}

uint32_t CStatServer::InstallationFor(const std::array<uint8_t, 16>& machineId) {
    const std::string key = Hex(machineId.data(), machineId.size());
    if (auto it = m_installations.find(key); it != m_installations.end()) return it->second;
    // Numbers start at 1 and go one past the highest ever loaded, so 0 stays free to mean "not
    // registered".
    const uint32_t installation = ++m_lastInstallation;
    m_installations[key] = installation;
    std::string text;
    // The whole map is rewritten, one "<32 hex digits> <number>" line per machine, sorted by
    // machine id.
    for (const auto& [machine, number] : m_installations)
        text += machine + " " + std::to_string(number) + "\n";
    // Losing the file would only hand a known machine a new number after a restart; say so and go on.
    if (!WriteFileAtomic(m_stateDir + kInstallationsFile, text))
        std::fprintf(stderr, "ldplatform: cannot save %s%s: %s\n", m_stateDir.c_str(), kInstallationsFile,
                     std::strerror(errno));
    return installation;
}

void CStatServer::LoadInstallations() {
    m_installations.clear();
    m_lastInstallation = 0;
    std::string text;
    if (!ReadWholeFile(m_stateDir + kInstallationsFile, text)) return;
    std::istringstream lines(text);
    std::string machine;
    unsigned long number = 0;
    // Reading stops at the first pair that does not parse. Pairs with an id of the wrong length,
    // number 0 or a number above 32 bits are skipped, and m_lastInstallation ends at the highest
    // number kept.
    while (lines >> machine >> number) {
        if (machine.size() != 32 || number == 0 || number > 0xFFFFFFFFul) continue;
        m_installations[machine] = static_cast<uint32_t>(number);
        m_lastInstallation = std::max(m_lastInstallation, static_cast<uint32_t>(number));
    }
}

void CStatServer::WriteLogLine(const sockaddr_in& from, const std::string& text) {
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);
    char sender[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &from.sin_addr, sender, sizeof(sender));
    // A line holds the local time, the sender as "address:port" (the address "?" if inet_ntop
    // fails) and the text, ending in one newline.
    const std::string line =
        std::string(stamp) + " " + sender + ":" + std::to_string(ntohs(from.sin_port)) + " " + text + "\n";
    if (!WriteAll(m_logFile, line)) std::perror("ldplatform: statistics log");
}

void CStatServer::Record(const CStatMessage& message, uint32_t installation) {
    // operator[] creates a default record for a new installation, so the first message of any kind
    // starts one.
    CRecord& record = m_records[installation];
    record.version = message.version;
    record.partner = message.partner;
    switch (static_cast<EStatCommand>(message.command)) {
    case EStatCommand::kRegister:
        ++record.registrations;
        break;
    case EStatCommand::kHello:
        ++record.hellos;
        break;
    case EStatCommand::kHeartbeat:
        ++record.heartbeats;
        record.visible = message.visible;
        break;
    case EStatCommand::kEvent:
        // Events and tips keep at most kRecordLimit entries: the oldest is dropped before a new
        // one is appended.
        if (record.events.size() >= kRecordLimit) record.events.erase(record.events.begin());
        record.events.emplace_back(message.event, message.id);
        break;
    case EStatCommand::kTipClick:
        if (record.tips.size() >= kRecordLimit) record.tips.erase(record.tips.begin());
        record.tips.push_back(message.tip);
        break;
    }
    // The whole record map is saved after every message; a failed save is reported and the
    // in-memory record stays.
    if (!WriteFileAtomic(m_stateDir + kRecordsFile, RecordsJson(m_records)))
        std::fprintf(stderr, "ldplatform: cannot save %s%s: %s\n", m_stateDir.c_str(), kRecordsFile,
                     std::strerror(errno));
}

std::string CStatServer::RecordsJson(const std::map<uint32_t, CRecord>& records) {
    Json::Value root(Json::objectValue);
    for (const auto& [installation, record] : records) {
        Json::Value& item = root[std::to_string(installation)];
        item["registrations"] = record.registrations;
        item["hellos"] = record.hellos;
        item["heartbeats"] = record.heartbeats;
        item["visible"] = record.visible;
        item["version"] = record.version;
        item["partner"] = record.partner;
        item["events"] = Json::Value(Json::arrayValue);
        for (const auto& [event, id] : record.events) {
            Json::Value entry(Json::objectValue);
            entry["event"] = event;
            entry["id"] = id;
            item["events"].append(entry);
        }
        item["tips"] = Json::Value(Json::arrayValue);
        for (uint32_t tip : record.tips)
            item["tips"].append(tip);
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = " ";
    return Json::writeString(writer, root) + "\n";
}

std::map<uint32_t, CStatServer::CRecord> CStatServer::RecordsFromJson(const std::string& text) {
    std::map<uint32_t, CRecord> records;
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    // A file that does not parse, or whose root is not an object, yields no records rather than an
    // error.
    if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isObject()) return records;
    for (const std::string& key : root.getMemberNames()) {
        const Json::Value& item = root[key];
        // strtoul stops at the first non-digit, so a key with no leading digits gives 0 and is
        // skipped.
        const unsigned long installation = std::strtoul(key.c_str(), nullptr, 10);
        if (!item.isObject() || installation == 0 || installation > 0xFFFFFFFFul) continue;
        CRecord& record = records[static_cast<uint32_t>(installation)];
        // Absent fields read as 0 through jsoncpp's null value. visible, version and partner are
        // cut to 16 bits, and event codes to 8 bits.
        record.registrations = item["registrations"].asUInt();
        record.hellos = item["hellos"].asUInt();
        record.heartbeats = item["heartbeats"].asUInt();
        record.visible = static_cast<uint16_t>(item["visible"].asUInt());
        record.version = static_cast<uint16_t>(item["version"].asUInt());
        record.partner = static_cast<uint16_t>(item["partner"].asUInt());
        for (const Json::Value& entry : item["events"])
            record.events.emplace_back(static_cast<uint8_t>(entry["event"].asUInt()), entry["id"].asUInt());
        for (const Json::Value& tip : item["tips"])
            record.tips.push_back(tip.asUInt());
    }
    return records;
}

} // namespace ld
