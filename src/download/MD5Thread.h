#pragma once

#include <cstdint>

#include "app/Thread.h"

namespace ld {

class CMD5Store;

// The hashing thread of a chunk store. It asks its store for the next bytes to hash of up to
// four chunks (each chunk's bytes in order, as far as they are written to the package file), reads
// them from the package file without holding any lock, adds them to copies of the chunks' running
// MD5s side by side (MD5::UpdateLanes) and hands the copies back; the store keeps each only if its
// chunk did not start over meanwhile. It also drops the pages of finished chunks from the page
// cache. Owned (embedded) by its CMD5Store, which starts it when it maps its records and stops it
// before unmapping them.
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
