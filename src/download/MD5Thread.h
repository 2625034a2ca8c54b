#pragma once

#include <atomic>
#include <cstdint>

#include "app/Thread.h"

namespace ld {

class CMD5Store;

// Hashes complete 16 MiB chunks of the package file, one after the other, and hands each digest
// to its chunk store. It reads only chunks whose pieces are all durable in the package file, so
// it takes no lock while reading. Owned (embedded) by its CMD5Store; runs on its own thread.
class CMD5Thread : public CThread {
public:
    explicit CMD5Thread(CMD5Store& store) : m_store(store) {}
    ~CMD5Thread() override;

    // Byte offset of the chunk to hash first. Owner sets it before Start, under the store's lock.
    void SetPosition(int64_t position) { m_position.store(position); }
    int64_t Position() const { return m_position.load(); }
    int Progress() const { return m_progress.load(); }

protected:
    void Run() override;

private:
    bool HashChunk(int fd, uint8_t* buffer, int64_t position, int64_t length);

    CMD5Store& m_store;
    std::atomic<int64_t> m_position{-1}; // chunk being hashed, -1 when none
    std::atomic<int> m_progress{0};      // 4096-byte steps of the current chunk (for the log)
};

} // namespace ld
