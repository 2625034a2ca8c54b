#pragma once

// Tests of what another user may not do. A test run as root (as the CI runs) prepares its files,
// then does the part that must meet an ordinary user's limits in a forked child that drops to
// nobody; an ordinary user needs no drop to meet them.

#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace ldtest {

constexpr uid_t kNobody = 65534;

// True when the test may act as another user (it runs as root).
inline bool CanActAsAnotherUser() {
    return geteuid() == 0;
}

// Runs `body` in a forked child, as nobody when the test runs as root, and returns the child's
// exit status (body's result), or -1 when the child could not start, drop its privileges or
// ended by a signal. The child leaves with _exit, so it runs no handler of the test process.
inline int RunUnprivileged(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(125);
        _exit(body());
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 125) return -1;
    return WEXITSTATUS(status);
}

// A folder below /tmp that every user can enter and read (mode 0755), owned by the test's user
// and removed with its contents when the object goes away. The private temporary folders of the
// test run cannot be entered by another user.
class CSharedTempDir {
public:
    CSharedTempDir() {
        std::string path = "/tmp/ldshared.XXXXXX";
        if (mkdtemp(path.data())) {
            chmod(path.c_str(), 0755);
            m_path = path + "/";
        }
    }
    ~CSharedTempDir() {
        if (m_path.empty()) return;
        std::error_code ignored;
        // Folders a test locked are opened again so their contents can go.
        for (auto it = std::filesystem::recursive_directory_iterator(m_path, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
            if (it->is_directory(ignored)) chmod(it->path().c_str(), 0755);
        std::filesystem::remove_all(m_path, ignored);
    }
    CSharedTempDir(const CSharedTempDir&) = delete;
    CSharedTempDir& operator=(const CSharedTempDir&) = delete;

    bool Ok() const { return !m_path.empty(); }
    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + name; }

private:
    std::string m_path;
};

} // namespace ldtest
