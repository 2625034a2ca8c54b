#include "download/PackageDownload.h"

#include <cerrno>
#include <utility>

#include "download/DStore.h"

namespace ld {

// The store's piece handler, which also tells the owner when the last missing byte is in.
class CPackageDownload::CPieceTarget : public IDownTarget {
public:
    CPieceTarget(CDStore& store, CLockSpeed* meter, CSpeedLimiter* limiter, const std::function<void()>& allIn)
        : m_store(store), m_pieces(store, meter, limiter), m_allIn(allIn) {}

    bool WritePiece(int length, CDownThread& thread, int64_t offset, const char* data) override {
        const bool goOn = m_pieces.WritePiece(length, thread, offset, data);
        if (m_allIn && m_store.ReceivedRelaxed() >= m_store.GetSize() && !m_toldAllIn.exchange(true)) m_allIn();
        return goOn;
    }
    bool WriteRun(int length, CDownThread& thread, int64_t offset, const char* data) override {
        const bool goOn = m_pieces.WriteRun(length, thread, offset, data);
        if (m_allIn && m_store.ReceivedRelaxed() >= m_store.GetSize() && !m_toldAllIn.exchange(true)) m_allIn();
        return goOn;
    }
    std::vector<uint8_t> GetBitmapCopy() override { return m_pieces.GetBitmapCopy(); }
    bool IsRefusingPieces() override { return m_pieces.IsRefusingPieces(); }

private:
    CDStore& m_store;
    CStoreTarget m_pieces;
    const std::function<void()>& m_allIn; // the download's handler, which outlives this target
    std::atomic<bool> m_toldAllIn{false};
};

CPackageDownload::CPackageDownload(std::string url, std::string path, int64_t size, CLockSpeed* meter,
                                   CSpeedLimiter* limiter)
    : m_url(std::move(url)), m_path(std::move(path)), m_size(size), m_meter(meter), m_limiter(limiter) {}

CPackageDownload::~CPackageDownload() {
    Close(true);
}

bool CPackageDownload::Open(std::string_view digestHex) {
    Close(true);
    auto store = std::make_unique<CDStore>();
    const bool created = store->Create(m_path, m_size, digestHex, MakeChecksumListUrl(m_url));
    return Adopt(std::move(store), created);
}

bool CPackageDownload::Open(const Md5Digest& digest) {
    Close(true);
    auto store = std::make_unique<CDStore>();
    const bool created = store->Create(m_path, m_size, digest, MakeChecksumListUrl(m_url));
    return Adopt(std::move(store), created);
}

bool CPackageDownload::Adopt(std::unique_ptr<CDStore> store, bool created) {
    if (!created) {
        if (errno == 0) errno = EIO;
        return false;
    }
    m_found = store->FoundAtPath();
    m_store = std::move(store);
    m_target = std::make_unique<CPieceTarget>(*m_store, m_meter, m_limiter, m_allIn);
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
    // A connection that found the package changed on the server ends the whole download: the
    // other connections would only bring pieces of a file that no longer exists.
    if (!m_manager->Check() || m_manager->LastFailure().sizeChanged) {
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

void CPackageDownload::DeleteFiles() {
    m_manager.reset();
    m_target.reset();
    if (m_store) m_store->DeleteFiles();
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
