/*
 * Checks the byte and duration formatters against tables of inputs and exact texts. Each failure
 * message carries its input, so a failing row is named.
 */
#include "ui/games/DownFormat.h"

#include <gtest/gtest.h>

namespace ld {
namespace {

// Units step by 1024, as in 1536 / 1024 = 1.50 K. A value one byte short of the next unit stays in
// the smaller one, so 1048575 reads 1024.00 K. Anything under 1024, negatives included, reads <
// 1K.
TEST(DownFormat, BytesPickTheLargestUnitThatFits) {
    const struct {
        int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "< 1K"},
        {1023, "< 1K"},
        {1024, "1.00 K"},
        {1536, "1.50 K"},
        {1048575, "1024.00 K"},
        {1048576, "1.00 M"},
        {17825792, "17.00 M"},
        {1073741823, "1024.00 M"},
        {1073741824, "1.00 G"},
        {int64_t{5} << 40, "5120.00 G"},
        {-5, "< 1K"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatBytes(c.bytes), c.text) << c.bytes;
}

// Minutes and seconds always take two digits. Hours appear from 3600000 ms and are not padded, so
// 100 hours reads 100:00:00. Sub-second and negative inputs give 00:00.
TEST(DownFormat, DurationsShowHoursOnlyFromAnHourOn) {
    const struct {
        int64_t ms;
        const char* text;
    } cases[] = {
        {0, "00:00"},
        {999, "00:00"},
        {61000, "01:01"},
        {3599999, "59:59"},
        {3600000, "1:00:00"},
        {36000000 + 61000, "10:01:01"},
        {int64_t{100} * 3600000, "100:00:00"},
        {-1000, "00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDuration(c.ms), c.text) << c.ms;
}

} // namespace
} // namespace ld
