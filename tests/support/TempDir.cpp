/*
 * Makes per-test folders under LDTEST_TMP (set by the test main) or /tmp, and removes them. Also
 * offers whole-file read and write helpers that report problems to gtest as failures, and finds
 * the build folder from the running program's location.
 */
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Paths.h"

namespace ldtest {

CTempDir::CTempDir() {
    std::string base = std::getenv("LDTEST_TMP") ? std::getenv("LDTEST_TMP") : "/tmp";
    std::string pattern = base + "/t.XXXXXX";
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed in " << base;
    m_path = pattern + "/";
}

CTempDir::~CTempDir() {
    std::error_code ec;
    // Owner access is restored first, so a top folder a test locked can still be emptied.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(m_path, ec);
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    // A file that cannot be opened gives an empty string, with no failure reported.
    ss << in.rdbuf();
    return ss.str();
}

std::string BuildDir() {
    // Test binaries live in build/tests/<subsystem>/; the build folder is two levels up.
    std::string dir = ld::ProgramDir();
    return std::filesystem::path(dir).parent_path().parent_path().parent_path().string() + "/";
}

} // namespace ldtest
