#pragma once

// Helpers shared by the data store and checksum tests: deterministic package contents, feeding
// a store the way segment threads do, a settable clock and polling with a deadline.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "download/DStore.h"
#include "download/DownUnits.h"
#include "download/Speed.h"
#include "support/FakeClock.h"
#include "support/TempDir.h"

namespace ldtest {

// Byte `pos` of a test package: varies with position and seed, so a piece written at the wrong
// place or a stale piece shows up as a difference.
inline char ContentByte(int64_t pos, uint32_t seed) {
    uint64_t x = static_cast<uint64_t>(pos) * 0x9E3779B97F4A7C15ull + seed;
    x ^= x >> 29;
    return static_cast<char>((x * 0xBF58476D1CE4E5B9ull) >> 56);
}

inline std::string MakeContent(int64_t size, uint32_t seed) {
    std::string data(static_cast<size_t>(size), '\0');
    for (int64_t i = 0; i < size; ++i)
        data[static_cast<size_t>(i)] = ContentByte(i, seed);
    return data;
}

// Hands every piece of `content` in [from, to) to the store in order, as one segment thread would.
inline void FeedRange(ld::CDStore& store, const std::string& content, int64_t from, int64_t to) {
    for (int64_t offset = from; offset < to; offset += ld::kPieceSize) {
        int length = static_cast<int>(std::min<int64_t>(ld::kPieceSize, static_cast<int64_t>(content.size()) - offset));
        store.Write(offset, content.data() + offset, length);
    }
}
inline void FeedAll(ld::CDStore& store, const std::string& content) {
    FeedRange(store, content, 0, static_cast<int64_t>(content.size()));
}

using CFakeClock = ldtest::CFakeClock;

// Polls `done` every `pollUs` microseconds until it holds or `timeoutMs` passes; the result of
// the last poll.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000, int pollUs = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return done();
        std::this_thread::sleep_for(std::chrono::microseconds(pollUs));
    }
    return true;
}

inline ld::ProgressHeader HeaderOf(const std::string& record) {
    ld::ProgressHeader header{};
    if (record.size() >= sizeof header) std::memcpy(&header, record.data(), sizeof header);
    return header;
}

inline bool RecordBit(const std::string& record, int64_t piece) {
    return ld::TestBit(reinterpret_cast<const uint8_t*>(record.data()) + ld::kProgressHeaderSize, piece);
}

} // namespace ldtest
