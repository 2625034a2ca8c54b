#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace ld {

// Faults the package server injects into the answers for one file, so that tests can show how
// the client copes with a failing server. They stay until cleared.
struct CPackageFault {
    int status = 0;             // above 0: answer this status without a body
    int64_t cutBytes = -1;      // 0 or more: drop the connection after this many body bytes
    int stallMs = 0;            // wait this long before the first body byte
    int64_t corruptOffset = -1; // 0 or more: send the file bytes from here inverted...
    int64_t corruptLength = 0;  // ...for this many bytes
};

// The faults of every file, set and cleared through the package server's control requests:
//   POST /_control/fault?file=NAME&status=503 | cut=BYTES | stallms=N | corrupt=OFFSET,LEN
//   POST /_control/clear
// Several settings may be given at once; a new fault request for a file replaces its old one.
class CPackageFaults {
public:
    // Reads a fault from the query values of a control request. False when a value is malformed
    // or none is given.
    static bool Parse(const std::multimap<std::string, std::string>& params, CPackageFault* fault);

    void Set(const std::string& file, const CPackageFault& fault);
    void Clear();
    // The fault of `file`, or one that does nothing.
    CPackageFault Find(const std::string& file) const;

    // Inverts the bytes of `data` (which starts at file offset `offset`) that `fault` corrupts.
    static void Corrupt(const CPackageFault& fault, int64_t offset, char* data, size_t length);

private:
    mutable std::mutex m_lock;
    std::map<std::string, CPackageFault> m_faults; // guarded by m_lock
};

} // namespace ld
