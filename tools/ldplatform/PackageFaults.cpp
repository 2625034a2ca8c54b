/*
 * Parses per-file fault settings from request parameters and keeps them in a mutex-guarded map
 * keyed by file name; Corrupt applies a fault's byte window to one chunk of data at its file
 * offset. Parse is static and touches no shared state, while Set, Clear and Find take the lock,
 * and Find returns a copy so no caller holds a reference into the map.
 */
#include "PackageFaults.h"

#include <algorithm>
#include <cstdlib>

namespace ld {
namespace {

// A whole decimal number of at least 0, nothing else.
bool ReadCount(const std::string& text, int64_t max, int64_t* value) {
    // Eighteen digits stay below 10^18, inside int64_t, so strtoll cannot overflow.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *value = std::strtoll(text.c_str(), nullptr, 10);
    return *value <= max;
}

} // namespace

bool CPackageFaults::Parse(const std::multimap<std::string, std::string>& params, CPackageFault* fault) {
    *fault = CPackageFault{};
    bool any = false;
    for (const auto& [name, value] : params) {
        int64_t number = 0;
        if (name == "status") {
            // Only 100 to 599 is accepted as a status.
            if (!ReadCount(value, 599, &number) || number < 100) return false;
            fault->status = static_cast<int>(number);
        } else if (name == "cut") {
            if (!ReadCount(value, INT64_MAX, &number)) return false;
            fault->cutBytes = number;
        } else if (name == "stallms") {
            if (!ReadCount(value, 600000, &number)) return false;
            fault->stallMs = static_cast<int>(number);
        } else if (name == "corrupt") {
            const size_t comma = value.find(',');
            int64_t length = 0;
            // The value is "offset,length", e.g. "1200,100"; a zero length is refused.
            if (comma == std::string::npos || !ReadCount(value.substr(0, comma), INT64_MAX, &number) ||
                !ReadCount(value.substr(comma + 1), INT64_MAX, &length) || length == 0) {
                return false;
            }
            fault->corruptOffset = number;
            fault->corruptLength = length;
        } else {
            // Skipped names do not count toward any.
            continue; // "file" and anything unknown
        }
        any = true;
    }
    // True only if at least one recognised parameter was given and every recognised one was valid;
    // a repeated name overwrites the earlier value.
    return any;
}

void CPackageFaults::Set(const std::string& file, const CPackageFault& fault) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Replaces any earlier fault for the same file.
    m_faults[file] = fault;
}

void CPackageFaults::Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_faults.clear();
}

CPackageFault CPackageFaults::Find(const std::string& file) const {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_faults.find(file);
    // An unlisted file gets a default fault.
    return it == m_faults.end() ? CPackageFault{} : it->second;
}

void CPackageFaults::Corrupt(const CPackageFault& fault, int64_t offset, char* data, size_t length) {
    if (fault.corruptOffset < 0) return;
    // The overlap of the chunk and the window: chunk offset 1000, length 500 and window 1200,100
    // give first 1200 and last 1300, inverting data[200] to data[299]; no overlap leaves first >=
    // last.
    const int64_t first = std::max(offset, fault.corruptOffset);
    const int64_t last = std::min(offset + static_cast<int64_t>(length), fault.corruptOffset + fault.corruptLength);
    for (int64_t at = first; at < last; ++at)
        data[at - offset] = static_cast<char>(~data[at - offset]);
}

} // namespace ld
