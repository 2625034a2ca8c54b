// The texts the download list and the game pages show for sizes and durations.
#pragma once

#include <cstdint>
#include <string>

namespace ld {

// "1.50 K", "12.00 M", "1.00 G", or "< 1K" below a kilobyte.
std::string FormatBytes(int64_t bytes);
// "59:59" below an hour, "1:00:00" from an hour on. Negative durations show as zero.
std::string FormatDuration(int64_t milliseconds);

} // namespace ld
