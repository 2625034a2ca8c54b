#include "platform/SingleInstance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "platform/Paths.h"
#include "support/TempDir.h"

extern char** environ;

namespace ld {
namespace {

// Sets or unsets an environment variable for one test and puts the old value back.
class CEnvGuard {
public:
    CEnvGuard(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~CEnvGuard() {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(SingleInstance, LockPathFollowsTheRuntimeFolder) {
    EXPECT_EQ(InstanceLockPath(), RuntimeDir() + "/Ludivane.lock");
    {
        CEnvGuard unset("XDG_RUNTIME_DIR", nullptr);
        EXPECT_EQ(InstanceLockPath(), "/tmp/Ludivane-" + std::to_string(geteuid()) + ".lock");
    }
    {
        CEnvGuard trailing("XDG_RUNTIME_DIR", "/run/user/77/");
        EXPECT_EQ(InstanceLockPath(), "/run/user/77/Ludivane.lock");
    }
}

TEST(SingleInstance, OnlyOneHolderUntilItGoes) {
    ldtest::CTempDir tmp;
    std::string path = tmp / "x.lock";
    auto first = std::make_unique<CInstanceLock>(path);
    ASSERT_TRUE(first->Acquire());
    EXPECT_TRUE(first->IsHeld());
    EXPECT_TRUE(first->Acquire()) << "acquiring again keeps the lock";

    CInstanceLock second(path);
    EXPECT_FALSE(second.Acquire());
    EXPECT_FALSE(second.IsHeld());

    // Moving the lock (as the start-up code hands it to its caller) keeps it held.
    CInstanceLock moved(std::move(*first));
    first.reset();
    EXPECT_TRUE(moved.IsHeld());
    EXPECT_FALSE(second.Acquire());

    moved.Release();
    EXPECT_TRUE(second.Acquire());
}

TEST(SingleInstance, KilledHolderReleasesTheLock) {
    ldtest::CTempDir tmp;
    std::string path = tmp / "x.lock";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CInstanceLock lock(path);
        char ok = lock.Acquire() && lock.IsHeld() ? 'y' : 'n';
        if (write(ready[1], &ok, 1) != 1) _exit(1);
        for (;;)
            pause();
    }
    close(ready[1]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    ASSERT_EQ(ok, 'y');

    CInstanceLock mine(path);
    EXPECT_FALSE(mine.Acquire()) << "another process holds the lock";
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(mine.Acquire()) << "a crashed client must not block the next start";
    EXPECT_TRUE(mine.IsHeld());
}

TEST(SingleInstance, ProgramsWeStartDoNotInheritTheLock) {
    ldtest::CTempDir tmp;
    std::string path = tmp / "x.lock";
    auto lock = std::make_unique<CInstanceLock>(path);
    ASSERT_TRUE(lock->Acquire());

    // A game started by the client keeps running after the client has gone.
    pid_t game = 0;
    char arg0[] = "sleep", arg1[] = "30";
    char* argv[] = {arg0, arg1, nullptr};
    ASSERT_EQ(posix_spawnp(&game, "sleep", nullptr, nullptr, argv, environ), 0);
    lock.reset();

    CInstanceLock next(path);
    bool acquired = next.Acquire() && next.IsHeld();
    kill(game, SIGKILL);
    waitpid(game, nullptr, 0);
    EXPECT_TRUE(acquired);
}

TEST(SingleInstance, UnusableLockFileStartsAsFirstInstance) {
    ldtest::CTempDir tmp;
    struct Case {
        const char* what;
        std::string path;
    };
    std::vector<Case> cases = {{"folder missing", tmp / "missing/x.lock"}};
    // A link planted where the lock belongs is never followed.
    symlink((tmp / "target").c_str(), (tmp / "link.lock").c_str());
    cases.push_back({"planted link", tmp / "link.lock"});
    if (geteuid() == 0) {
        // A lock file of another user could be held by that user to keep our client out.
        ldtest::WriteFile(tmp / "foreign.lock", "");
        ASSERT_EQ(chown((tmp / "foreign.lock").c_str(), 65534, 65534), 0);
        cases.push_back({"foreign owner", tmp / "foreign.lock"});
    }
    for (const Case& c : cases) {
        CInstanceLock lock(c.path);
        EXPECT_TRUE(lock.Acquire()) << c.what;
        EXPECT_FALSE(lock.IsHeld()) << c.what;
    }
    struct stat st {};
    EXPECT_NE(lstat((tmp / "target").c_str(), &st), 0) << "nothing is created through the link";
}

} // namespace
} // namespace ld
