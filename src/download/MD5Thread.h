#pragma once

#include <cstdint>

#include "app/Thread.h"

namespace ld {

class CMD5Store;

// One of the hashing threads of a chunk store; a chunk is hashed by one thread at a time. It asks
// its store for the next bytes to hash (a chunk's bytes in order, as far as they are written to
// the package file), reads them from the package file without holding any lock, adds them to a
// copy of the chunk's running MD5 and hands the copy back; the store keeps it only if the chunk
// did not start over meanwhile. It also drops the pages of finished chunks from the page cache.
// Owned (embedded) by its CMD5Store, which starts it when it maps its records and stops it before
// unmapping them.
class CMD5Thread : public CThread {
public:
    explicit CMD5Thread(CMD5Store& store) : m_store(store) {}
    ~CMD5Thread() override;
    void RequestStop() override; // also wakes the thread when it waits for bytes

protected:
    void Run() override;

private:
    CMD5Store& m_store;
};

} // namespace ld
