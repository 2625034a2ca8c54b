#pragma once

#include <string>

namespace ldtest {

// A fresh folder below the test run's private temporary folder, removed with its contents when
// the object goes away. Always ends with "/".
class CTempDir {
public:
    CTempDir();
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + name; }

private:
    std::string m_path;
};

// Writes `bytes` to `path`, creating nothing else. Aborts the test on failure.
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

// The folder holding the test binaries (ldsoft and helper programs are built there or above).
std::string BuildDir();

} // namespace ldtest
