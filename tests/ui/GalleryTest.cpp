// End-to-end tests of the skin toolkit through the real ldskin-gallery program on a display: its
// screenshot shows every section painted, a message box opened by a click is answered by a
// click, and the wheel scrolls the z-list and the scroll bar window. The program reports what
// happens on its standard output, one line per event, which the tests read.
#include <cairo.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ui/UiTestPump.h"
#include "platform/ui/UiTypes.h"
#include "support/TempDir.h"

using ld::test::Xdotool;

extern char** environ;

namespace {

using namespace std::chrono_literals;

// The gallery's window and where its parts sit in its client area.
constexpr int kWindowWidth = 1040;
constexpr int kWindowHeight = 669;
constexpr ld::CPoint kTwoButtonsBox{20 + 90 + 42, 446 + 13};
constexpr ld::CPoint kCheckBoxBox{20 + 3 * 90 + 42, 446 + 13};
constexpr ld::CPoint kListCentre{400 + 8 + 140, 84 + 212 + 60};
constexpr ld::CPoint kScrollBarCentre{1016, 330};

bool HaveDisplay() {
    return std::getenv("DISPLAY") != nullptr && std::system("command -v xdotool >/dev/null 2>&1") == 0;
}

std::string At(ld::CPoint origin, ld::CPoint client) {
    return std::to_string(origin.x + client.x) + " " + std::to_string(origin.y + client.y);
}

// The gallery as a child process whose standard output the test reads line by line.
class CGallery {
public:
    ~CGallery() { Stop(); }

    bool Start(const std::vector<std::string>& args) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<std::string> all{LDSKIN_GALLERY_BIN};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        m_fd = fds[0];
        return rc == 0;
    }

    // The next line that starts with `prefix` (earlier lines are kept in Seen), or nullopt when
    // none came within the limit or the program closed its output.
    std::optional<std::string> WaitLine(const std::string& prefix, std::chrono::milliseconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            while (m_next < m_lines.size()) {
                const std::string& line = m_lines[m_next++];
                if (line.rfind(prefix, 0) == 0) return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadMore(static_cast<int>(left.count()))) return std::nullopt;
        }
    }

    // Waits for the program to end by itself; its exit code, or -1.
    int Wait(std::chrono::milliseconds limit = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (m_pid > 0 && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            ReadMore(20);
        }
        return -1;
    }

    void Stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
    }

    std::string Seen() const {
        std::string all;
        for (const std::string& line : m_lines)
            all += line + "\n";
        return all;
    }

private:
    bool ReadMore(int timeoutMs) {
        if (m_fd < 0) return false;
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return true;
        char buffer[512];
        const ssize_t n = read(m_fd, buffer, sizeof buffer);
        if (n <= 0) {
            close(m_fd);
            m_fd = -1;
            return false;
        }
        m_partial.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = m_partial.find('\n')) != std::string::npos;) {
            m_lines.push_back(m_partial.substr(0, end));
            m_partial.erase(0, end + 1);
        }
        return true;
    }

    pid_t m_pid = -1;
    int m_fd = -1;
    std::string m_partial;
    std::vector<std::string> m_lines;
    size_t m_next = 0;
};

// The words of an event line after its name.
std::vector<int> Numbers(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    std::vector<int> numbers;
    while (in >> word) {
        char* end = nullptr;
        const long value = std::strtol(word.c_str(), &end, 10);
        if (end && *end == '\0' && end != word.c_str()) numbers.push_back(static_cast<int>(value));
    }
    return numbers;
}

// How many different colours a rectangle of the image holds: a painted control has many, a
// blank area one or two.
int DistinctColours(cairo_surface_t* image, const ld::CRect& rect) {
    const int stride = cairo_image_surface_get_stride(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    std::set<uint32_t> colours;
    for (int y = rect.top; y < rect.bottom; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
        for (int x = rect.left; x < rect.right; ++x)
            colours.insert(row[x] & 0xFFFFFF);
    }
    return static_cast<int>(colours.size());
}

class GalleryTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveDisplay()) GTEST_SKIP() << "no display or no xdotool";
    }
};

TEST_F(GalleryTest, ScreenshotShowsEverySectionPainted) {
    // No pointer moves here, but a test moving it over the window would change what is shot.
    ld::test::CXPointerLock pointerLock;
    ldtest::CTempDir dir;
    const std::string shot = dir / "gallery.png";
    CGallery gallery;
    ASSERT_TRUE(gallery.Start({"--screenshot", shot}));
    ASSERT_EQ(gallery.Wait(), 0) << gallery.Seen();
    EXPECT_TRUE(gallery.WaitLine("shot ", 1s)) << gallery.Seen();

    cairo_surface_t* image = cairo_image_surface_create_from_png(shot.c_str());
    ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(image), kWindowWidth);
    EXPECT_EQ(cairo_image_surface_get_height(image), kWindowHeight);
    struct {
        const char* what;
        ld::CRect rect;
        int minColours;
    } regions[] = {
        {"caption", {30, 10, 120, 30}, 8},           {"image buttons", {90, 100, 350, 256}, 40},
        {"text buttons", {20, 290, 375, 317}, 20},   {"check boxes and radios", {20, 358, 375, 406}, 20},
        {"menu preview", {262, 514, 380, 640}, 10},  {"z-widgets", {400, 84, 720, 424}, 60},
        {"download bars", {400, 466, 720, 580}, 20}, {"labels and images", {740, 84, 1024, 228}, 40},
        {"scroll bar", {1008, 262, 1024, 402}, 8},   {"page control", {740, 446, 1024, 600}, 20},
    };
    for (const auto& region : regions) {
        EXPECT_GE(DistinctColours(image, region.rect), region.minColours) << region.what;
    }
    cairo_surface_destroy(image);
}

// Starts the gallery and reads where its client area is on the screen from its "ready" line.
void StartAtOrigin(CGallery& gallery, ld::CPoint* origin) {
    ASSERT_TRUE(gallery.Start({}));
    const auto ready = gallery.WaitLine("ready ");
    ASSERT_TRUE(ready) << gallery.Seen();
    const std::vector<int> at = Numbers(*ready);
    ASSERT_EQ(at.size(), 2u);
    *origin = ld::CPoint{at[0], at[1]};
    // Tests running beside this one map windows of their own on the same display, and without a
    // window manager the newest is on top: the gallery is raised before the pointer is used on it.
    const std::string raise = "xdotool search --classname ldskin-gallery windowraise %@ >/dev/null 2>&1";
    EXPECT_EQ(std::system(raise.c_str()), 0) << raise;
}

TEST_F(GalleryTest, ClickedBoxesAreAnsweredByClicks) {
    ld::test::CXPointerLock pointerLock;
    CGallery gallery;
    ld::CPoint origin;
    ASSERT_NO_FATAL_FAILURE(StartAtOrigin(gallery, &origin));

    // Two buttons, answered with Cancel.
    Xdotool("mousemove " + At(origin, kTwoButtonsBox) + " click 1");
    auto shown = gallery.WaitLine("shown two ");
    ASSERT_TRUE(shown) << gallery.Seen();
    std::vector<int> where = Numbers(*shown);
    ASSERT_EQ(where.size(), 6u);
    ASSERT_GE(where[2], 0) << "the Cancel button is not shown";
    Xdotool("mousemove " + std::to_string(where[2]) + " " + std::to_string(where[3]) + " click 1");
    EXPECT_TRUE(gallery.WaitLine("box two 2")) << gallery.Seen();

    // The check box box: its box starts ticked; a click unticks it, then OK.
    Xdotool("mousemove " + At(origin, kCheckBoxBox) + " click 1");
    shown = gallery.WaitLine("shown check ");
    ASSERT_TRUE(shown) << gallery.Seen();
    where = Numbers(*shown);
    ASSERT_EQ(where.size(), 6u);
    ASSERT_GE(where[4], 0) << "the check box is not shown";
    // Apart in time, so the two clicks are not taken for a double click.
    Xdotool("mousemove " + std::to_string(where[4]) + " " + std::to_string(where[5]) + " sleep 0.2 click 1 sleep 0.6");
    Xdotool("mousemove " + std::to_string(where[0]) + " " + std::to_string(where[1]) + " sleep 0.2 click 1");
    EXPECT_TRUE(gallery.WaitLine("box check 1 unchecked")) << gallery.Seen();
}

TEST_F(GalleryTest, BoxOpenedAtStartAnswersEnter) {
    ld::test::CXPointerLock pointerLock;
    CGallery gallery;
    ASSERT_TRUE(gallery.Start({"--open-box", "plain"}));
    const auto shown = gallery.WaitLine("shown plain ");
    ASSERT_TRUE(shown) << gallery.Seen();
    const std::vector<int> where = Numbers(*shown);
    ASSERT_EQ(where.size(), 6u);
    // One button only: OK is shown, Cancel and the check box are not.
    EXPECT_GE(where[0], 0);
    EXPECT_EQ(where[2], -1);
    EXPECT_EQ(where[4], -1);
    // The pointer over the box gives it the keyboard.
    Xdotool("mousemove " + std::to_string(where[0]) + " " + std::to_string(where[1] - 40) + " click 1 key Return");
    EXPECT_TRUE(gallery.WaitLine("box plain 1")) << gallery.Seen();
}

TEST_F(GalleryTest, WheelScrollsTheListAndTheScrollBar) {
    ld::test::CXPointerLock pointerLock;
    CGallery gallery;
    ld::CPoint origin;
    ASSERT_NO_FATAL_FAILURE(StartAtOrigin(gallery, &origin));

    // The list starts 70 pixels down; a notch moves it 30 pixels.
    Xdotool("mousemove " + At(origin, kListCentre) + " sleep 0.1 click 5");
    EXPECT_TRUE(gallery.WaitLine("list 100")) << gallery.Seen();
    Xdotool("click 4 sleep 0.1 click 4 sleep 0.1 click 4");
    EXPECT_TRUE(gallery.WaitLine("list 70")) << gallery.Seen();
    EXPECT_TRUE(gallery.WaitLine("list 40")) << gallery.Seen();
    EXPECT_TRUE(gallery.WaitLine("list 10")) << gallery.Seen();
    // Past the top the list stops at 0.
    Xdotool("click 4");
    EXPECT_TRUE(gallery.WaitLine("list 0")) << gallery.Seen();

    // The scroll bar window starts at 120 of 280.
    Xdotool("mousemove " + At(origin, kScrollBarCentre) + " sleep 0.1 click 5");
    EXPECT_TRUE(gallery.WaitLine("scroll 150")) << gallery.Seen();
}

} // namespace
