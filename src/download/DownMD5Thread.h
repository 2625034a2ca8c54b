#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "download/SocketHTTP.h"

namespace ld {

// Downloads the server's checksum list of a package (16 raw bytes per chunk). The data store
// owns it and collects the result after the run has ended (TakeList), so the download thread
// never touches the store and the store can stop it at any time, even under its own lock.
class CDownMD5Thread : public CSocketHTTP {
public:
    CDownMD5Thread() = default;
    ~CDownMD5Thread() override;

    // Starts a GET of `url` without a range for a package of `packageSize` bytes. Not
    // auto-delete: the owner stops and destroys it.
    bool Start(int64_t packageSize, const std::string& url);
    // After the run ended: moves the list into `list` and returns true when at least chunk
    // count × 16 bytes arrived; false when the download failed or was cut short.
    bool TakeList(std::vector<uint8_t>& list);

protected:
    bool OnData(int64_t offset, const char* data, int length) override;
    void OnError(int code) override;

private:
    size_t m_needed = 0;         // chunk count × 16: the bytes that matter
    size_t m_have = 0;           // owned by the download thread while it runs
    std::vector<uint8_t> m_list; // owned by the download thread while it runs
    std::atomic<bool> m_delivered{false};
};

} // namespace ld
