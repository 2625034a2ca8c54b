// `ldsoft login`, `whoami` and `logout` as the real binary against the real ldplatform.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <chrono>
#include <filesystem>

#include "tools/PlatformFixture.h"

namespace ld {
namespace {

class AccountVerb : public LdplatformTest {
protected:
    void SetUp() override {
        Start();
        std::filesystem::create_directories(ClientDir() + "Cfg");
        std::filesystem::copy_file(StateDir() + "GConfig.cfg", ClientDir() + "Cfg/GConfig.cfg");
    }

    // Runs ldsoft over the client folder; stderr is folded into the output. `input`, a printf
    // format, is its standard input when given.
    std::pair<std::string, int> Ldsoft(const std::string& args, const char* input = nullptr) {
        const std::string feed = input ? "printf '" + std::string(input) + "' | " : "";
        return RunCommand(feed + LDSOFT_BIN + " --data-dir " + ClientDir() + " " + args + " 2>&1");
    }
    std::string Config() const { return ldtest::ReadFile(ClientDir() + "Cfg/LDConfig.cfg"); }

    // Starts `ldsoft login ARGS` in a session of its own, so that it never sees the terminal the
    // tests run on. With `terminal`, a new pseudo-terminal becomes its controlling terminal and
    // its standard input and output; without, standard input is a pipe this side keeps open
    // (nothing is ever written to it) and the output goes to another pipe.
    void StartLogin(const std::vector<std::string>& loginArgs, bool terminal) {
        std::vector<std::string> args = {LDSOFT_BIN, "--data-dir", ClientDir(), "login"};
        args.insert(args.end(), loginArgs.begin(), loginArgs.end());
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        int childIn = -1, childOut = -1;
        if (terminal) {
            ASSERT_EQ(openpty(&m_master, &m_slave, nullptr, nullptr, nullptr), 0);
            childIn = childOut = m_slave;
        } else {
            int in[2], out[2];
            ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
            ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
            childIn = in[0];
            m_stdinWriter = in[1];
            childOut = out[1];
            m_master = out[0];
        }
        m_child = fork();
        ASSERT_GE(m_child, 0);
        if (m_child == 0) {
            setsid();
            if (terminal) ioctl(m_slave, TIOCSCTTY, 0);
            dup2(childIn, 0);
            dup2(childOut, 1);
            dup2(childOut, 2);
            execve(argv[0], argv.data(), environ);
            _exit(127);
        }
        if (!terminal) {
            close(childIn);
            close(childOut);
        }
    }

    // Reads the child's output until `text` appears or the child ends; true when it appeared.
    bool ReadUntil(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (m_output.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_master, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[256];
            const ssize_t n = read(m_master, buffer, sizeof buffer);
            if (n <= 0) return false;
            m_output.append(buffer, static_cast<size_t>(n));
        }
        return m_output.find(text) != std::string::npos;
    }

    // Waits (at most 30 s, a bound against a hang) for the child and reads what it wrote; its
    // exit code, or -1.
    int WaitForExit() {
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        pid_t done = 0;
        while ((done = waitpid(m_child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_master, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buffer[256];
                const ssize_t n = read(m_master, buffer, sizeof buffer);
                if (n > 0) m_output.append(buffer, static_cast<size_t>(n));
            }
        }
        if (done == 0) {
            kill(m_child, SIGKILL);
            waitpid(m_child, &status, 0);
            ADD_FAILURE() << "ldsoft login did not end: " << m_output;
        }
        // What is left; the slave side of a pseudo-terminal stays open here, so only what is there.
        pollfd p{m_master, POLLIN, 0};
        char buffer[256];
        for (ssize_t n; poll(&p, 1, 0) > 0 && (n = read(m_master, buffer, sizeof buffer)) > 0;)
            m_output.append(buffer, static_cast<size_t>(n));
        m_child = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    bool EchoOn() const {
        termios attributes{};
        EXPECT_EQ(tcgetattr(m_slave, &attributes), 0);
        return (attributes.c_lflag & ECHO) != 0;
    }

    void CloseChildFds() {
        for (int* fd : {&m_master, &m_slave, &m_stdinWriter}) {
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
        m_output.clear();
    }

    void TearDown() override {
        if (m_child > 0) {
            kill(m_child, SIGKILL);
            waitpid(m_child, nullptr, 0);
        }
        CloseChildFds();
        LdplatformTest::TearDown();
    }

    pid_t m_child = -1;
    int m_master = -1; // the pseudo-terminal's master side, or the output pipe
    int m_slave = -1;
    int m_stdinWriter = -1;
    std::string m_output;
};

TEST_F(AccountVerb, LoginWhoamiLogout) {
    EXPECT_EQ(Ldsoft("whoami"), std::make_pair(std::string("not signed in\n"), 1));

    auto login = Ldsoft("login demo --password-stdin", "demo\\n");
    EXPECT_EQ(login, std::make_pair(std::string("signed in as demo (uid 1001, download speed: no limit)\n"), 0));
    const std::string config = Config();
    for (const char* line :
         {"<AutoLogin>true</AutoLogin>", "<RememberPasswd>true</RememberPasswd>", "<UserName>demo</UserName>"})
        EXPECT_NE(config.find(line), std::string::npos) << line << "\n" << config;
    EXPECT_EQ(config.find("<UserToken/>"), std::string::npos) << config;

    // A later run carries on with the stored sign-in.
    EXPECT_EQ(Ldsoft("whoami"), std::make_pair(std::string("demo (uid 1001, download speed: no limit)\n"), 0));

    EXPECT_EQ(Ldsoft("logout"), std::make_pair(std::string("signed out\n"), 0));
    EXPECT_NE(Config().find("<UserToken/>"), std::string::npos) << Config();
    EXPECT_NE(Config().find("<UserName/>"), std::string::npos) << Config();
    EXPECT_EQ(Ldsoft("whoami"), std::make_pair(std::string("not signed in\n"), 1));
}

TEST_F(AccountVerb, FailuresSayWhy) {
    const struct {
        std::string args;
        const char* input;
        std::string out;
        int code;
    } cases[] = {
        {"login demo --password-stdin", "wrong\\n", "ldsoft: 登录失败,账号或密码错误\n", 1},
        {"login nobody --password-stdin", "demo\\n", "ldsoft: 登录失败,账号或密码错误\n", 1},
        {"login", nullptr, "usage: ldsoft login NAME [--password-stdin]\n", 2},
        {"login demo demo --password-stdin", "demo\\n", "usage: ldsoft login NAME [--password-stdin]\n", 2},
        {"login demo --pasword-stdin", nullptr, "usage: ldsoft login NAME [--password-stdin]\n", 2},
        {"logout now", nullptr, "usage: ldsoft logout\n", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Ldsoft(c.args, c.input), std::make_pair(c.out, c.code)) << c.args;
    // A failed sign-in stores nothing.
    EXPECT_EQ(Ldsoft("whoami"), std::make_pair(std::string("not signed in\n"), 1));

    // A Chinese account name goes through the shell and the request intact.
    EXPECT_EQ(Ldsoft("login 风之旅人 --password-stdin", "lvren2013\\n").first,
              "signed in as 风之旅人 (uid 1002, download speed: 300 KB/s)\n");

    // With the platform gone, whoami says it could not check.
    StopPlatform();
    auto offline = Ldsoft("whoami");
    EXPECT_EQ(offline.second, 1);
    EXPECT_EQ(offline.first.rfind("ldsoft: cannot check the sign-in of 风之旅人: 3003 (Host=127.0.0.1,port=", 0), 0u)
        << offline.first;
    auto login = Ldsoft("login demo --password-stdin", "demo\\n");
    EXPECT_EQ(login.second, 1);
    EXPECT_EQ(login.first.rfind("ldsoft: 登录失败:3003 (Host=127.0.0.1,port=", 0), 0u) << login.first;
}

TEST_F(AccountVerb, PasswordFromStandardInput) {
    const std::string signedIn = "signed in as demo (uid 1001, download speed: no limit)\n";
    const std::string empty = "ldsoft: the password read from standard input is empty\n";
    const struct {
        const char* input;
        std::string out;
        int code;
    } cases[] = {
        {"demo\\n", signedIn, 0},
        {"demo", signedIn, 0},                  // no line break at the end
        {"demo\\r\\n", signedIn, 0},            // a file written on Windows
        {"demo\\nsecond line\\n", signedIn, 0}, // only the first line is the password
        {"", empty, 1},
        {"\\n", empty, 1},
        {" demo\\n", "ldsoft: 登录失败,账号或密码错误\n", 1}, // nothing else is trimmed
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Ldsoft("logout").second, 0);
        EXPECT_EQ(Ldsoft("login demo --password-stdin", c.input), std::make_pair(c.out, c.code)) << c.input;
        EXPECT_EQ(Ldsoft("whoami").second, c.code) << c.input;
    }
    // The old form still signs in, warning that others can read the password.
    auto [out, code] = Ldsoft("login demo demo");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out.rfind("ldsoft: warning: a password on the command line can be seen by other users", 0), 0u) << out;
    EXPECT_NE(out.find(signedIn), std::string::npos) << out;
}

TEST_F(AccountVerb, PromptWithoutATerminalFailsAtOnce) {
    // Standard input is an open pipe nobody writes to: reading it would wait for ever.
    StartLogin({"demo"}, false);
    EXPECT_EQ(WaitForExit(), 1);
    EXPECT_EQ(m_output, "ldsoft: no terminal to ask for the password on; give it on standard input with "
                        "--password-stdin\n");
    CloseChildFds();
    EXPECT_EQ(Ldsoft("whoami").second, 1);
}

TEST_F(AccountVerb, PromptOnATerminalDoesNotEchoThePassword) {
    StartLogin({"风之旅人"}, true);
    ASSERT_TRUE(ReadUntil("Password for 风之旅人: ")) << m_output;
    EXPECT_FALSE(EchoOn());
    ASSERT_EQ(write(m_master, "lvren2013\n", 10), 10);
    EXPECT_EQ(WaitForExit(), 0) << m_output;
    EXPECT_NE(m_output.find("signed in as 风之旅人"), std::string::npos) << m_output;
    EXPECT_EQ(m_output.find("lvren2013"), std::string::npos) << m_output;
    EXPECT_TRUE(EchoOn());
    CloseChildFds();

    // Ctrl-C at the prompt ends the command with the echo back on.
    StartLogin({"demo"}, true);
    ASSERT_TRUE(ReadUntil("Password for demo: ")) << m_output;
    EXPECT_FALSE(EchoOn());
    kill(m_child, SIGINT);
    EXPECT_EQ(WaitForExit(), 130) << m_output;
    EXPECT_TRUE(EchoOn());
    EXPECT_EQ(m_output.find("signed in"), std::string::npos) << m_output;
}

} // namespace
} // namespace ld
