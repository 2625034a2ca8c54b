#include "download/PackageDownload.h"

#include <cerrno>
#include <utility>

#include "download/DStore.h"

namespace ld {

CPackageDownload::CPackageDownload(std::string url, std::string path, int64_t size, CLockSpeed* meter,
                                   CSpeedLimiter* limiter)
    : m_url(std::move(url)), m_path(std::move(path)), m_size(size), m_meter(meter), m_limiter(limiter) {}

CPackageDownload::~CPackageDownload() {
    Close(true);
}

bool CPackageDownload::Open(std::string_view digestHex) {
    Close(true);
    auto store = std::make_unique<CDStore>();
    if (!store->Create(m_path, m_size, digestHex, MakeChecksumListUrl(m_url))) {
        if (errno == 0) errno = EIO;
        return false;
    }
    m_found = store->FoundAtPath();
    m_store = std::move(store);
    m_target = std::make_unique<CStoreTarget>(*m_store, m_meter, m_limiter);
    m_verifying = false;
    return true;
}

EPackageStep CPackageDownload::Step() {
    if (m_verifying) return StepVerifying();
    if (m_store->GetReceived() >= m_size) {
        // Every piece is in: the connections have nothing left to do while the chunks are checked.
        m_manager.reset();
        m_verifying = true;
        return StepVerifying();
    }
    if (!m_manager) m_manager = std::make_unique<CDownManager>(*m_target, m_url, m_size, kConnections);
    if (!m_manager->Check()) {
        m_lastFailure = m_manager->LastFailure();
        m_manager.reset();
        return EPackageStep::kConnectionsFailed;
    }
    return EPackageStep::kDownloading;
}

EPackageStep CPackageDownload::StepVerifying() {
    if (m_store->GetCompleted()) return EPackageStep::kComplete;
    if (m_store->GetReceived() < m_size) {
        // The checksum list made damaged chunks missing again: fetch just those.
        m_verifying = false;
        return EPackageStep::kRepairing;
    }
    return EPackageStep::kVerifying;
}

void CPackageDownload::WaitForChange(int timeoutMs) {
    if (m_manager) m_manager->WaitForChange(timeoutMs);
}

void CPackageDownload::Close(bool flush) {
    // The connections write into the store: they end before it closes.
    m_manager.reset();
    m_target.reset();
    if (m_store) m_store->Close(flush);
    m_store.reset();
    m_verifying = false;
}

int64_t CPackageDownload::Received() {
    return m_store ? m_store->GetReceived() : 0;
}

int CPackageDownload::WriteError() const {
    return m_store ? m_store->GetWriteError() : 0;
}

} // namespace ld
