#include "account/StatClient.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "app/Config.h"
#include "platform/MonoClock.h"

namespace ld {
namespace {

// Larger than any answer the server sends, so a longer datagram is seen whole and dropped.
constexpr size_t kReceiveBuffer = 8192;

// A name lookup in flight. glibc's resolver thread writes into it until the lookup ends, so a
// lookup that cannot be cancelled keeps its record for good rather than have it freed under that
// thread; this happens at most once per statistics client, only when a stop meets a slow lookup.
struct CLookup {
    std::string host;
    addrinfo hints{};
    gaicb request{};
    gaicb* list[1] = {&request};
};

} // namespace

std::string CStatState::TimedBody(bool windowVisible) const {
    if (m_installation == 0) return CStatPacket::RegisterBody(m_partner, m_machineId);
    if (!m_acknowledged) return CStatPacket::HelloBody(m_installation, m_partner);
    return CStatPacket::HeartbeatBody(m_installation, m_partner, windowVisible);
}

std::string CStatState::EventBody(uint8_t event, uint32_t id) const {
    return CStatPacket::EventBody(m_installation, m_partner, event, id);
}

std::string CStatState::TipClickBody(uint32_t tip) const {
    return CStatPacket::TipClickBody(m_installation, m_partner, tip);
}

bool CStatState::Apply(const CStatAnswer& answer) {
    switch (answer.kind) {
    case CStatAnswer::EKind::kRegistered:
        m_installation = answer.installation;
        m_acknowledged = true;
        return true;
    case CStatAnswer::EKind::kAcknowledged:
        m_acknowledged = true;
        return false;
    case CStatAnswer::EKind::kIgnored:
        break;
    }
    return false;
}

CStatClient::CStatClient(CStatClientOptions options)
    : m_options(std::move(options)), m_clock(m_options.clock ? *m_options.clock : SystemMonoClock()) {}

CStatClient::~CStatClient() {
    Stop();
}

bool CStatClient::Start() {
    if (m_thread.joinable()) return true;
    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_socket < 0 || m_wake < 0) {
        Stop();
        return false;
    }
    m_stop.store(false);
    m_installation.store(m_options.config ? m_options.config->UserID() : 0);
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        Stop();
        return false;
    }
    return true;
}

void CStatClient::RequestStop() {
    m_stop.store(true);
    Wake();
}

void CStatClient::Stop() {
    if (m_thread.joinable()) {
        RequestStop();
        m_thread.join();
    }
    for (int* fd : {&m_socket, &m_wake}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

void CStatClient::QueueEvent(uint8_t event, uint32_t id) {
    {
        std::lock_guard guard(m_queueLock);
        if (m_queue.size() >= kQueueLimit) return;
        m_queue.push_back({false, event, id});
    }
    Wake();
}

void CStatClient::QueueTipClick(uint32_t tip) {
    {
        std::lock_guard guard(m_queueLock);
        if (m_queue.size() >= kQueueLimit) return;
        m_queue.push_back({true, 0, tip});
    }
    Wake();
}

void CStatClient::Wake() {
    const uint64_t one = 1;
    // A full counter already wakes the thread, so a failed write loses nothing.
    if (m_wake >= 0 && ::write(m_wake, &one, sizeof one) != sizeof one) return;
}

// On the statistics thread. A dotted address is used as it is; a name is looked up without
// blocking the thread, so that a stop during a slow lookup still ends at once.
bool CStatClient::Resolve() {
    in_addr address{};
    if (::inet_pton(AF_INET, m_options.host.c_str(), &address) == 1) {
        m_address = address.s_addr;
        return true;
    }
    auto* lookup = new CLookup;
    lookup->host = m_options.host;
    lookup->hints.ai_family = AF_INET;
    lookup->hints.ai_socktype = SOCK_DGRAM;
    lookup->request.ar_name = lookup->host.c_str();
    lookup->request.ar_request = &lookup->hints;
    if (::getaddrinfo_a(GAI_NOWAIT, lookup->list, 1, nullptr) != 0) {
        delete lookup;
        return false;
    }
    while (::gai_error(&lookup->request) == EAI_INPROGRESS && !m_stop.load()) {
        const timespec step{0, kStepMs * 1000000L};
        ::gai_suspend(lookup->list, 1, &step);
    }
    if (::gai_error(&lookup->request) == EAI_INPROGRESS) {
        const int cancelled = ::gai_cancel(&lookup->request);
        // Still written by the resolver: the record is left to it (see CLookup).
        if (cancelled == EAI_NOTCANCELED) return false;
        if (cancelled == EAI_CANCELED) {
            delete lookup;
            return false;
        }
        // EAI_ALLDONE: the lookup ended just now and its result stands.
    }
    bool found = false;
    if (::gai_error(&lookup->request) == 0 && lookup->request.ar_result != nullptr) {
        m_address = reinterpret_cast<const sockaddr_in*>(lookup->request.ar_result->ai_addr)->sin_addr.s_addr;
        found = true;
    }
    if (lookup->request.ar_result != nullptr) ::freeaddrinfo(lookup->request.ar_result);
    delete lookup;
    return found;
}

void CStatClient::Send(const std::string& body) {
    // Without an address the datagram is lost, as it would be at an unusable one.
    if (!m_resolved) return;
    const std::string datagram = CStatPacket::Wrap(body);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(m_options.port));
    to.sin_addr.s_addr = m_address;
    ::sendto(m_socket, datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
}

void CStatClient::ReceiveAnswers(CStatState& state) {
    char buffer[kReceiveBuffer];
    for (;;) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got =
            ::recvfrom(m_socket, buffer, sizeof buffer, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0) return;
        // Only the server's own address and port may change the state.
        if (static_cast<size_t>(got) > sizeof buffer || from.sin_addr.s_addr != m_address ||
            ntohs(from.sin_port) != m_options.port)
            continue;
        if (!state.Apply(CStatAnswer::Read(std::string_view(buffer, static_cast<size_t>(got))))) {
            m_acknowledged.store(state.Acknowledged());
            continue;
        }
        m_installation.store(state.Installation());
        m_acknowledged.store(true);
        if (m_options.config) m_options.config->Set("UserID", std::to_string(state.Installation()), true);
    }
}

void CStatClient::Run() {
    m_resolved = Resolve();
    CStatState state(m_installation.load(), m_options.partner, m_options.machineId);
    int64_t nextTimedMs = m_clock.TickMs();
    pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_wake, POLLIN, 0}};
    while (!m_stop.load()) {
        const int64_t now = m_clock.TickMs();
        if (now >= nextTimedMs) {
            Send(state.TimedBody(m_visible.load()));
            nextTimedMs = now + kHeartbeatMs;
        }
        for (;;) {
            CQueued item;
            {
                std::lock_guard guard(m_queueLock);
                if (m_queue.empty()) break;
                item = m_queue.front();
                m_queue.pop_front();
            }
            Send(item.tip ? state.TipClickBody(item.value) : state.EventBody(item.event, item.value));
        }
        // Answers and new work wake the poll; otherwise it sleeps until the next heartbeat.
        const int64_t step = WaitStepMs(m_clock, nextTimedMs - m_clock.TickMs(), kStepMs);
        if (::poll(fds, 2, static_cast<int>(std::min<int64_t>(step, kHeartbeatMs))) <= 0) continue;
        if ((fds[1].revents & POLLIN) != 0) {
            uint64_t count = 0;
            [[maybe_unused]] ssize_t got = ::read(m_wake, &count, sizeof count);
        }
        if ((fds[0].revents & POLLIN) != 0) ReceiveAnswers(state);
    }
}

} // namespace ld
