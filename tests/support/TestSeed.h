#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>

namespace ldtest {

// The seed of a test that draws random moments or data: LDTEST_SEED when set, else a fresh one.
// It is printed and recorded with the test's result, so a failure can be repeated with
// LDTEST_SEED=<seed>.
inline uint32_t TestSeed() {
    uint32_t seed = 0;
    if (const char* fixed = std::getenv("LDTEST_SEED"); fixed && *fixed)
        seed = static_cast<uint32_t>(std::strtoul(fixed, nullptr, 10));
    else
        seed = std::random_device{}();
    std::cout << "random seed " << seed << " (repeat with LDTEST_SEED=" << seed << ")\n";
    ::testing::Test::RecordProperty("seed", std::to_string(seed));
    return seed;
}

} // namespace ldtest
