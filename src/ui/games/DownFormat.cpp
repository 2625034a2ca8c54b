/*
 * Turns byte counts into two-decimal K, M or G texts and millisecond durations into
 * minutes:seconds or hours:minutes:seconds texts, using snprintf into stack buffers.
 */
#include "ui/games/DownFormat.h"

#include <cstdio>

namespace ld {

std::string FormatBytes(int64_t bytes) {
    constexpr double kKilo = 1024.0, kMega = 1048576.0, kGiga = 1073741824.0;
    char text[64];
    // The thresholds are binary, so 1536 bytes gives 1536/1024 = "1.50 K"; 1023 bytes, and any
    // negative count, fall through to "< 1K".
    if (bytes >= 1073741824)
        std::snprintf(text, sizeof text, "%1.2f G", static_cast<double>(bytes) / kGiga);
    else if (bytes >= 1048576)
        std::snprintf(text, sizeof text, "%1.2f M", static_cast<double>(bytes) / kMega);
    else if (bytes >= 1024)
        std::snprintf(text, sizeof text, "%1.2f K", static_cast<double>(bytes) / kKilo);
    else
        return "< 1K";
    return text;
}

std::string FormatDuration(int64_t milliseconds) {
    // Negative values become 0 seconds. For example, 3725000 ms is 3725 s, which gives hours 1,
    // minutes 2 and rest 5, printed as "1:02:05".
    const uint64_t seconds = milliseconds > 0 ? static_cast<uint64_t>(milliseconds) / 1000 : 0;
    const auto hours = static_cast<unsigned long long>(seconds / 3600);
    const auto minutes = static_cast<unsigned>(seconds / 60 % 60);
    const auto rest = static_cast<unsigned>(seconds % 60);
    char text[48];
    if (hours > 0)
        std::snprintf(text, sizeof text, "%llu:%.2u:%.2u", hours, minutes, rest);
    else
        std::snprintf(text, sizeof text, "%.2u:%.2u", minutes, rest);
    return text;
}

} // namespace ld
