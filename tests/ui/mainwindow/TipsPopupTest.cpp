// The tips popup on a display: tips from a started ldplatform shown at the work area's corner, a
// click on the picture opening the tip's page and reaching the platform's statistics, a click on
// the close box doing neither, animated and static pictures, and a tip replacing the one shown.
#include <gtest/gtest.h>
#include <httplib.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "account/StatService.h"
#include "app/Config.h"
#include "platform/ui/UiTestPump.h"
#include "tools/PlatformFixture.h"
#include "ui/mainwindow/Balloon.h"
#include "ui/mainwindow/MainWindowIds.h"
#include "ui/mainwindow/TipsLogic.h"
#include "ui/mainwindow/TipsPopup.h"
#include "ui/mainwindow/TipsTestGif.h"

namespace ld {
namespace {

using namespace std::chrono_literals;
using test::PumpUntil;

// This is the limit for each wait on the platform's answers and on the popup showing up.
constexpr auto kLimit = 20s;

// The main window as far as tips go: it hands every message 1150 to the host.
class CTipsMainWindow : public CWindow {
public:
    // The host must outlive this window. CTipsClient declares host before main, so it is built
    // first and destroyed last.
    explicit CTipsMainWindow(CTipsHost& host) : m_host(host) {}
    ~CTipsMainWindow() override { Destroy(); }
    // Tips messages return 1 and stop here. Any other message goes on to the base handler.
    LRESULT OnAppMessage(const CAppMessage& message) override {
        if (message.message == kMsgTips) {
            m_host.OnTipsMessage(message);
            return 1;
        }
        return CWindow::OnAppMessage(message);
    }

private:
    CTipsHost& m_host;
};

// A host with a main window registered as the engine's main window, as the client has it.
struct CTipsClient {
    // Members are initialised in declaration order: the service, then the host holding it, then
    // the main window holding the host. Main's handle is then registered as the kMain target, so
    // messages posted to EAppWindow::kMain reach it.
    CTipsClient(CTipsEnv env, CTipsPopupEnv popupEnv)
        : service(std::move(env)), host(service, std::move(popupEnv)), main(host) {
        EXPECT_TRUE(main.CreateTopLevel("main", MakeRect(100, 100, 300, 200)));
        target = std::make_unique<CWindowMessageTarget>(main.Handle());
        SetMessageTarget(EAppWindow::kMain, target.get());
    }
    // The service stops first so its thread posts nothing more, then the host. The target is
    // unregistered before the members are destroyed in reverse order, which leaves no dangling
    // registered target.
    ~CTipsClient() {
        service.Stop();
        host.Stop();
        SetMessageTarget(EAppWindow::kMain, nullptr);
    }
    CTipsService service; // the client core's in the client
    CTipsHost host;
    CTipsMainWindow main;
    std::unique_ptr<CWindowMessageTarget> target;
};

class TipsPopupPlatform : public LdplatformTest {
protected:
    void SetUp() override {
        // Without a display every test here is skipped. Otherwise the platform is started before
        // the test body runs.
        if (!UiInit()) GTEST_SKIP() << "no display";
        Start();
    }

    // The origin of the platform's webgame server, taken from the fixture's port map.
    std::string WebOrigin() { return "http://127.0.0.1:" + std::to_string(m_ports["webgame"]); }

    // Makes the platform's start tip due at once; returns its id.
    int32_t ImmediateStartTip() {
        httplib::Client web("127.0.0.1", m_ports["webgame"]);
        // The control request makes a start tip with show time 0. The answer body is its id in
        // decimal, and 0 is returned when no answer came.
        auto res = web.Post("/_control/tips", httplib::Params{{"kind", "start"}, {"showtime", "0"}});
        EXPECT_TRUE(res && res->status == 200);
        return res ? std::atoi(res->body.c_str()) : 0;
    }

    CTipsEnv Env() {
        // Only the base URL is set, pointing the tips service at the platform's /clients/ad.
        CTipsEnv env;
        env.baseUrl = [origin = WebOrigin()] { return origin + "/clients/ad"; };
        return env;
    }

    // The platform's stats state file is parsed. An unreadable or invalid file gives an empty
    // value whose lookups have size 0, so polling callers keep waiting.
    Json::Value Records() {
        Json::Value root;
        std::istringstream in(ldtest::ReadFile(StateDir() + "stats-records.json"));
        std::string errors;
        if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &root, &errors)) return Json::Value();
        return root;
    }
};

TEST_F(TipsPopupPlatform, StartTipShowsAtTheCornerAndAClickOpensItsPageAndIsCounted) {
    CConfig config(ClientDir());
    CStatServiceEnv statEnv;
    statEnv.config = &config;
    const int statPort = StatPort();
    // The stats service is pointed at the platform's stat port on localhost; any other key gets an
    // empty answer.
    statEnv.service = [statPort](const std::string& key) -> std::string {
        if (key == CStatService::kHostKey) return "127.0.0.1";
        if (key == CStatService::kPortKey) return std::to_string(statPort);
        return {};
    };
    // This stub's fetch always reports failure.
    statEnv.fetch = [](const std::string&, std::string*, const std::atomic<bool>&) { return false; };
    CStatService stats(statEnv);
    ASSERT_TRUE(stats.Start());
    // Click records are kept under the user number, so the test waits until the platform has
    // assigned one.
    ASSERT_TRUE(PumpUntil([&] { return config.UserID() != 0; }, kLimit)) << "the platform assigns a number";

    const int32_t id = ImmediateStartTip();
    std::vector<std::string> opened;
    CTipsPopupEnv popupEnv;
    popupEnv.openLink = [&](const std::string& link) { opened.push_back(link); };
    CTipsClient client(Env(), popupEnv);
    ASSERT_TRUE(client.service.Start());
    ASSERT_TRUE(PumpUntil([&] { return client.host.Popup() && client.host.Popup()->IsVisible(); }, kLimit));
    CTipsPopup& popup = *client.host.Popup();
    EXPECT_EQ(popup.Record().id, id);
    // The platform draws a 300 by 150 picture, which sets the popup's size and therefore its
    // corner rectangle.
    EXPECT_EQ(popup.PictureSize(), (CSize{300, 150})) << "the platform's drawn picture";
    const CRect work = GetWorkArea(&popup);
    EXPECT_EQ(popup.GetWindowRect(), TipPopupRect(work, 300, 150));
    // The service's current popup is the popup's window handle as an integer.
    EXPECT_EQ(client.host.Service().CurrentPopup(), static_cast<int64_t>(popup.Handle()));

    // The point (40,100) lies in the picture and away from the close box, which spans x 278 to 300
    // and y 0 to 22 in a 300-wide popup.
    popup.Send(WM_LBUTTONUP, 0, MakeLParam(40, 100));
    ASSERT_TRUE(PumpUntil([&] { return client.host.Popup() == nullptr; }, kLimit)) << "the popup goes";
    EXPECT_EQ(client.host.Service().CurrentPopup(), 0) << "the current-popup mark is cleared";
    ASSERT_EQ(opened.size(), 1u);
    // The tip's picture link is the portal's help page.
    EXPECT_EQ(opened[0], "http://127.0.0.1:" + std::to_string(m_ports["portal"]) + "/help.html");
    const std::string uid = std::to_string(config.UserID());
    // Records are keyed by the user number as a string, and each holds a "tips" array of clicked
    // tip ids.
    ASSERT_TRUE(PumpUntil([&] { return Records()[uid]["tips"].size() == 1; }, kLimit))
        << ldtest::ReadFile(StateDir() + "stats-records.json");
    EXPECT_EQ(Records()[uid]["tips"][0].asInt(), id);
    stats.Stop();
}

TEST_F(TipsPopupPlatform, PlatformOffersAStartTipATimedTipAndTheirPictures) {
    httplib::Client web("127.0.0.1", m_ports["webgame"]);
    auto ids = web.Get("/clients/ad");
    ASSERT_TRUE(ids && ids->status == 200);
    CTipIds read;
    ASSERT_TRUE(ParseTipIds(ids->body, &read)) << ids->body;
    ASSERT_GT(read.start, 0);
    // The platform's timed tip was made after its start tip, so it has the larger id.
    ASSERT_GT(read.timed, read.start);

    auto start = web.Get(("/clients/ad/" + std::to_string(read.start)).c_str());
    ASSERT_TRUE(start && start->status == 200);
    CTipRecord startTip;
    ASSERT_TRUE(ParseTip(start->body, read.start, ETipKind::kStart, &startTip));
    // The platform's start tip waits 10 seconds, and its PNG picture is kind 1.
    EXPECT_EQ(startTip.showDelay, 10);
    EXPECT_EQ(startTip.imageKind, 1);
    EXPECT_EQ(startTip.imageUrl, WebOrigin() + "/clients/ad/images/" + std::to_string(read.start) + ".png");
    // The origin is stripped so the client asks for the picture's path.
    auto picture = web.Get(startTip.imageUrl.substr(WebOrigin().size()).c_str());
    ASSERT_TRUE(picture && picture->status == 200);
    // Bytes 1 to 3 of a PNG signature are the letters "PNG".
    EXPECT_EQ(picture->body.substr(1, 3), "PNG");

    // The timed tip is two minutes after the platform's start; a newer one replaces it as the newest.
    auto timed = web.Get(("/clients/ad/" + std::to_string(read.timed)).c_str());
    ASSERT_TRUE(timed && timed->status == 200);
    CTipRecord timedTip;
    ASSERT_TRUE(ParseTip(timed->body, read.timed, ETipKind::kTimed, &timedTip));
    int64_t at = 0;
    ASSERT_TRUE(ParseTipTime(timedTip.time, &at)) << timedTip.time;
    // The timed tip should fall about two minutes after local now, with 30 seconds of slack for
    // startup time.
    EXPECT_NEAR(static_cast<double>(at - LocalTipTimeNow()), 120.0, 30.0);
    // A timed tip 600 seconds ahead answers with its id, which the ids answer must then report as
    // the newest timed tip.
    auto added = web.Post("/_control/tips", httplib::Params{{"kind", "timed"}, {"in", "600"}});
    ASSERT_TRUE(added && added->status == 200);
    ASSERT_TRUE(ParseTipIds(web.Get("/clients/ad")->body, &read));
    EXPECT_EQ(read.timed, std::atoi(added->body.c_str()));
    EXPECT_EQ(web.Get("/clients/ad/999")->status, 404);
}

TEST_F(TipsPopupPlatform, TheCloseBoxClosesWithoutOpeningOrCounting) {
    ImmediateStartTip();
    int opened = 0;
    int reported = 0;
    CTipsPopupEnv popupEnv;
    popupEnv.openLink = [&](const std::string&) { ++opened; };
    popupEnv.reportClick = [&](uint32_t) { ++reported; };
    CTipsClient client(Env(), popupEnv);
    ASSERT_TRUE(client.service.Start());
    ASSERT_TRUE(PumpUntil([&] { return client.host.Popup() && client.host.Popup()->IsVisible(); }, kLimit));
    CTipsPopup& popup = *client.host.Popup();
    // The box is computed from the client width just as the popup places it.
    const CRect box = TipCloseBoxRect(popup.GetClientRect().right);
    // Five pixels inside the box marks it hovered; five pixels left of it clears the mark.
    popup.Send(WM_MOUSEMOVE, 0, MakeLParam(box.left + 5, box.top + 5));
    EXPECT_TRUE(popup.IsCloseHovered());
    popup.Send(WM_MOUSEMOVE, 0, MakeLParam(box.left - 5, box.top + 5));
    EXPECT_FALSE(popup.IsCloseHovered());
    popup.Send(WM_LBUTTONUP, 0, MakeLParam(box.left + 5, box.top + 5));
    ASSERT_TRUE(PumpUntil([&] { return client.host.Popup() == nullptr; }, kLimit));
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(reported, 0);
    EXPECT_EQ(client.host.Service().CurrentPopup(), 0);
}

// Popups fed by the test itself, through the main window's message.
class TipsPopupPictures : public ::testing::Test {
protected:
    void SetUp() override {
        // These tests need only a display, not the platform.
        if (!UiInit()) GTEST_SKIP() << "no display";
    }

    // The popup of `record` with `picture` as the downloaded bytes.
    CTipsPopup* Show(CTipsClient& client, const CTipRecord& record) {
        // The record goes to the main window, which hands it to the host. The wait ends when a
        // popup shows this exact record, and whatever popup the host then has is returned.
        PostAppMessage(EAppWindow::kMain, TipShowMessage(record));
        EXPECT_TRUE(PumpUntil([&] { return client.host.Popup() && client.host.Popup()->Record() == record; }));
        return client.host.Popup();
    }

    CTipsEnv NoThread() {
        // These tests never start the service thread; popups come only from messages the test
        // posts.
        CTipsEnv env;
        env.baseUrl = [] { return std::string(); };
        return env;
    }
};

TEST_F(TipsPopupPictures, AGifPlaysWithTheFilesDelaysAndACapitalGifShowsOneFrame) {
    const std::string gif = test::TipsTestGif({0, 500, 600});
    CTipsPopupEnv popupEnv;
    popupEnv.fetchPicture = [gif](const std::string&, std::string* body, const std::atomic<bool>&) {
        *body = gif;
        return true;
    };
    CTipsClient client(NoThread(), popupEnv);

    CTipsPopup* popup = Show(client, CTipRecord{.imageUrl = "http://w/a.gif", .id = 4, .imageKind = 2});
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return popup->HasPicture(); }));
    // The test GIF is 40 by 30 pixels.
    EXPECT_EQ(popup->PictureSize(), (CSize{40, 30}));
    ASSERT_EQ(popup->FrameCount(), 3);
    // File delays 0, 500 and 600 hundredths map to 80, 5000 and 80 ms. Each timer message advances
    // one frame, and the fourth step wraps to frame 0.
    const int expected[] = {80, 5000, 80, 80}; // delays 0, 500 and 600, then frame 0 again
    for (int step = 0; step < 4; ++step) {
        EXPECT_EQ(popup->FrameIndex(), step % 3);
        EXPECT_EQ(popup->FrameDelayMs(), expected[step]) << step;
        popup->Send(WM_TIMER, CTipsPopup::kFrameTimer);
    }

    // An upper-case .GIF URL gives kind 1, so the same bytes show as one frame with no delay, and
    // the timer does not move it.
    popup =
        Show(client, CTipRecord{.imageUrl = "http://w/a.GIF", .id = 5, .imageKind = TipImageKind("http://w/a.GIF")});
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return popup->HasPicture(); }));
    EXPECT_EQ(popup->FrameCount(), 1);
    EXPECT_EQ(popup->FrameDelayMs(), 0);
    popup->Send(WM_TIMER, CTipsPopup::kFrameTimer);
    EXPECT_EQ(popup->FrameIndex(), 0);
}

TEST_F(TipsPopupPictures, ANewTipReplacesTheShownOneAndIdZeroIsNeverShown) {
    const std::string gif = test::TipsTestGif({10});
    CTipsPopupEnv popupEnv;
    popupEnv.fetchPicture = [gif](const std::string& url, std::string* body, const std::atomic<bool>&) {
        if (url.find("broken") != std::string::npos) return false;
        *body = gif;
        return true;
    };
    CTipsClient client(NoThread(), popupEnv);
    CTipsPopup* first = Show(client, CTipRecord{.imageUrl = "http://w/1.png", .id = 1});
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return first->IsVisible(); }));
    // The handle is kept because the first popup object goes away when it is replaced.
    const HWND firstHandle = first->Handle();

    // This fetch stub fails for any URL containing "broken".
    CTipsPopup* second = Show(client, CTipRecord{.imageUrl = "http://w/broken.png", .id = 2});
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(IsWindow(firstHandle)) << "at most one popup";
    EXPECT_EQ(client.host.Service().CurrentPopup(), static_cast<int64_t>(second->Handle()));
    // The pause gives the failing picture fetch time to finish.
    test::PumpFor(200ms);
    EXPECT_FALSE(second->IsVisible()) << "a picture that does not come leaves the popup hidden";
    EXPECT_FALSE(second->HasPicture());

    // A record with id 0 must leave the current popup in place.
    PostAppMessage(EAppWindow::kMain, TipShowMessage(CTipRecord{.imageUrl = "http://w/3.png", .id = 0}));
    test::PumpFor(100ms);
    EXPECT_EQ(client.host.Popup(), second) << "a record of id 0 is never shown";

    // A late close notice of the replaced popup leaves the shown one alone.
    PostAppMessage(EAppWindow::kMain, CAppMessage{kMsgTips, static_cast<int64_t>(firstHandle), 0, {}});
    test::PumpFor(100ms);
    EXPECT_EQ(client.host.Popup(), second);
}

// A balloon and a tip shown together pile up in the corner, the later one above, and the one
// above moves back down when the one below goes.
TEST_F(TipsPopupPictures, ABalloonAndATipStackAndMoveBackWhenOneCloses) {
    const std::string gif = test::TipsTestGif({10});
    CTipsPopupEnv popupEnv;
    popupEnv.fetchPicture = [gif](const std::string&, std::string* body, const std::atomic<bool>&) {
        *body = gif;
        return true;
    };
    CTipsClient client(NoThread(), popupEnv);
    const CRect work = GetWorkArea();
    // Apart means the upper rectangle's bottom is at or above the lower one's top and the two do
    // not overlap.
    const auto apart = [](const CRect& below, const CRect& above) {
        return above.bottom <= below.top && below.Intersect(above).IsEmpty();
    };

    // The tip first, then the balloon over it; the balloon goes and the tip stays in the corner.
    CTipsPopup* tip = Show(client, CTipRecord{.imageUrl = "http://w/1.png", .id = 1});
    ASSERT_NE(tip, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return tip->IsVisible(); }));
    // With the 40 by 30 test picture, the tip alone sits at this corner rectangle.
    const CRect corner = TipPopupRect(work, 40, 30);
    EXPECT_EQ(tip->GetWindowRect(), corner);
    CBalloonWnd balloon;
    balloon.Popup("游戏安装提示", "安装完成", 60000, nullptr, nullptr);
    EXPECT_TRUE(apart(tip->GetWindowRect(), balloon.GetWindowRect()))
        << "balloon " << balloon.GetWindowRect().top << " over tip " << tip->GetWindowRect().top;
    balloon.Close();
    EXPECT_EQ(tip->GetWindowRect(), corner);

    // The balloon first, then a tip over it; the balloon goes and the tip moves into the corner.
    PostAppMessage(EAppWindow::kMain, CAppMessage{kMsgTips, static_cast<int64_t>(tip->Handle()), 0, {}});
    ASSERT_TRUE(PumpUntil([&] { return client.host.Popup() == nullptr; }));
    balloon.Popup("游戏安装提示", "安装完成", 60000, nullptr, nullptr);
    // With no tip up, the balloon holds the corner.
    const CRect balloonCorner = balloon.GetWindowRect();
    tip = Show(client, CTipRecord{.imageUrl = "http://w/2.png", .id = 2});
    ASSERT_NE(tip, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return tip->IsVisible(); }));
    EXPECT_TRUE(apart(balloonCorner, tip->GetWindowRect()));
    EXPECT_EQ(balloon.GetWindowRect(), balloonCorner);
    balloon.Close();
    // Once the balloon below it closes, the tip drops into the corner.
    EXPECT_EQ(tip->GetWindowRect(), corner);
}

} // namespace
} // namespace ld
