// The window prompt on a display: worker threads asking Yes/No questions wait for a skinned box
// on the UI thread, one box at a time; a cancel flag or a shutdown withdraws a question; notices
// never wait.
#include "ui/mainwindow/WindowPrompt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "platform/ui/UiTestPump.h"
#include "ui/mainwindow/DialogDriver.h"

namespace ld {
namespace {

using namespace std::chrono_literals;
using test::CDialogDriver;
using test::OpenMessageBox;

bool Ready(const std::future<bool>& answer) {
    return answer.wait_for(0s) == std::future_status::ready;
}

class WindowPrompt : public ::testing::Test {
protected:
    void SetUp() override {
        if (!UiInit()) GTEST_SKIP() << "no display";
        ASSERT_TRUE(m_main.CreateTopLevel("乐途坊", MakeRect(100, 100, 600, 400)));
        m_main.Show();
        SetDialogMainWindow(&m_main);
        m_from = test::NextWindowHandle();
    }
    void TearDown() override {
        SetDialogMainWindow(nullptr);
        m_main.Destroy();
    }

    // Asks from a thread of its own.
    std::future<bool> AskFromWorker(CWindowPrompt& prompt, const std::string& text,
                                    const std::atomic<bool>* cancel = nullptr) {
        return std::async(std::launch::async,
                          [&prompt, text, cancel] { return prompt.AskYesNo(text, "乐途坊", cancel); });
    }

    // Runs the steps, then pumps until `done` holds.
    void Drive(std::vector<CDialogDriver::Step> steps, const std::function<bool()>& done) {
        CDialogDriver driver(std::move(steps));
        ASSERT_TRUE(test::PumpUntil([&] { return driver.Finished() && done(); }, 30s)) << driver.StepsDone();
    }

    CWindow m_main;
    HWND m_from = 0;
};

TEST_F(WindowPrompt, AWorkerWaitsForTheAnswerGivenOnTheUiThread) {
    const struct {
        int button;
        bool yes;
    } cases[] = {{IDOK, true}, {IDCANCEL, false}};
    for (const auto& c : cases) {
        CWindowPrompt prompt;
        std::future<bool> answer = AskFromWorker(prompt, "游戏已经在运行,要重新开始下载吗?");
        std::string text, caption;
        bool two = false, waited = false;
        CWindow* over = nullptr;
        Drive({[&] {
                  CSkinMsgBox* box = OpenMessageBox(m_from);
                  if (!box) return false;
                  text = box->Text();
                  caption = box->Caption();
                  two = box->TwoButtons();
                  over = box->ParentWindow();
                  waited = !Ready(answer);
                  box->EndDialog(c.button);
                  return true;
              }},
              [&] { return Ready(answer); });
        EXPECT_EQ(answer.get(), c.yes);
        EXPECT_EQ(text, "游戏已经在运行,要重新开始下载吗?");
        EXPECT_EQ(caption, "乐途坊");
        EXPECT_TRUE(two);
        EXPECT_EQ(over, &m_main);
        EXPECT_TRUE(waited);
    }
}

TEST_F(WindowPrompt, QuestionsOfSeveralWorkersAreShownOneAtATimeInOrder) {
    CWindowPrompt prompt;
    std::future<bool> first = AskFromWorker(prompt, "第一个问题");
    std::future<bool> second;
    std::vector<std::string> shown;
    size_t mostOpen = 0;
    int ticks = 0;
    auto openBoxes = [&] {
        std::vector<CSkinMsgBox*> open;
        for (CSkinMsgBox* box : test::WindowsSince<CSkinMsgBox>(m_from))
            if (!box->IsEnded()) open.push_back(box);
        mostOpen = std::max(mostOpen, open.size());
        return open;
    };
    auto answer = [&](int button) {
        return [&, button] {
            std::vector<CSkinMsgBox*> open = openBoxes();
            if (open.empty() || (!shown.empty() && open.back()->Text() == shown.back())) return false;
            shown.push_back(open.back()->Text());
            open.back()->EndDialog(button);
            return true;
        };
    };
    Drive({
              [&] {
                  if (!OpenMessageBox(m_from)) return false;
                  second = AskFromWorker(prompt, "第二个问题");
                  return true;
              },
              // The second question arrives while the first box is open; it must wait, not open
              // a second box over the first. Some turns of the loop give it the chance to.
              [&] { return openBoxes(), ++ticks >= 20; },
              answer(IDCANCEL),
              answer(IDOK),
          },
          [&] { return Ready(first) && Ready(second); });
    EXPECT_FALSE(first.get());
    EXPECT_TRUE(second.get());
    EXPECT_EQ(shown, (std::vector<std::string>{"第一个问题", "第二个问题"}));
    EXPECT_EQ(mostOpen, 1u);
}

TEST_F(WindowPrompt, ACancelWithdrawsTheOpenBoxAndQuestionsWaitingBehindIt) {
    CWindowPrompt prompt;
    // A notice holds the UI thread's box; the question behind it is withdrawn without ever showing.
    prompt.ShowNotice("下载完成", "乐途坊");
    std::atomic<bool> queuedCancel{false}, openCancel{false};
    std::future<bool> queued;
    std::future<bool> open;
    std::vector<std::string> shown;
    auto record = [&](CSkinMsgBox* box) {
        if (shown.empty() || shown.back() != box->Text()) shown.push_back(box->Text());
    };
    Drive({
              [&] {
                  CSkinMsgBox* box = OpenMessageBox(m_from);
                  if (!box) return false;
                  record(box);
                  queued = AskFromWorker(prompt, "排队的问题", &queuedCancel);
                  queuedCancel = true;
                  return true;
              },
              [&] { return Ready(queued); },
              [&] {
                  OpenMessageBox(m_from)->EndDialog(IDOK); // the notice
                  open = AskFromWorker(prompt, "打开的问题", &openCancel);
                  return true;
              },
              [&] {
                  CSkinMsgBox* box = OpenMessageBox(m_from);
                  if (!box || box->Text() != "打开的问题") return false;
                  record(box);
                  openCancel = true;
                  return true;
              },
              [&] { return test::NoMessageBoxLeft(m_from); },
          },
          [&] { return Ready(open); });
    EXPECT_FALSE(queued.get());
    EXPECT_FALSE(open.get());
    EXPECT_EQ(shown, (std::vector<std::string>{"下载完成", "打开的问题"}));
}

TEST_F(WindowPrompt, ShutdownAnswersNoToWhatIsOpenAndWhatComesLater) {
    CWindowPrompt prompt;
    std::future<bool> open = AskFromWorker(prompt, "要退出吗?");
    Drive({[&] {
              if (!OpenMessageBox(m_from)) return false;
              prompt.Shutdown();
              return true;
          }},
          [&] { return Ready(open) && test::NoMessageBoxLeft(m_from); });
    EXPECT_FALSE(open.get());
    // Later questions are answered at once, and notices show nothing.
    EXPECT_FALSE(AskFromWorker(prompt, "还在吗?").get());
    EXPECT_FALSE(prompt.AskYesNo("界面线程也一样?", "乐途坊"));
    prompt.ShowNotice("不会显示", "乐途坊");
    test::PumpFor(50ms);
    EXPECT_EQ(OpenMessageBox(m_from), nullptr);
}

TEST_F(WindowPrompt, OnTheUiThreadTheBoxIsShownAtOnce) {
    const struct {
        bool cancel;
        int button;
        bool yes;
    } cases[] = {{false, IDOK, true}, {false, IDCANCEL, false}, {true, IDOK, false}};
    for (const auto& c : cases) {
        CWindowPrompt prompt;
        std::atomic<bool> cancel{false};
        CDialogDriver driver({[&] {
            CSkinMsgBox* box = OpenMessageBox(m_from);
            if (!box) return false;
            if (c.cancel)
                cancel = true; // the prompt's own poll ends the box
            else
                box->EndDialog(c.button);
            return true;
        }});
        EXPECT_EQ(prompt.AskYesNo("现在安装吗?", "乐途坊", &cancel), c.yes);
        EXPECT_TRUE(driver.Finished());
        EXPECT_TRUE(test::NoMessageBoxLeft(m_from));
    }
}

// A request repeated while its question is open (a hand-off sent again and again) must not stack
// boxes: the repeats return at once and the one box stays, raised; once it is answered the key is
// free again.
TEST_F(WindowPrompt, AQuestionAskedAgainUnderItsKeyOpensNoSecondBox) {
    CWindowPrompt prompt;
    std::vector<EOnceAnswer> repeats;
    size_t boxesWhileRepeating = 0;
    CSkinMsgBox* first = nullptr;
    CDialogDriver driver({[&] {
                              first = OpenMessageBox(m_from);
                              if (!first) return false;
                              // Each repeat runs from the open box's loop, as queued hand-offs do.
                              for (int i = 0; i < 20; ++i)
                                  repeats.push_back(
                                      prompt.AskYesNoOnce("open-game 15", "不兼容，是否继续下载", "乐途坊"));
                              return true;
                          },
                          [&] {
                              boxesWhileRepeating = test::WindowsSince<CSkinMsgBox>(m_from).size();
                              first->EndDialog(IDOK);
                              return true;
                          }});
    EXPECT_EQ(prompt.AskYesNoOnce("open-game 15", "不兼容，是否继续下载", "乐途坊"), EOnceAnswer::kYes);
    EXPECT_TRUE(driver.Finished());
    EXPECT_EQ(repeats, std::vector<EOnceAnswer>(20, EOnceAnswer::kAlreadyAsking));
    EXPECT_EQ(boxesWhileRepeating, 1u);
    EXPECT_TRUE(test::NoMessageBoxLeft(m_from));

    // Answered, the key is free: the next request asks again, from a worker as well.
    std::future<EOnceAnswer> again = std::async(
        std::launch::async, [&] { return prompt.AskYesNoOnce("open-game 15", "不兼容，是否继续下载", "乐途坊"); });
    Drive({[&] {
              CSkinMsgBox* box = OpenMessageBox(m_from);
              if (!box) return false;
              box->EndDialog(IDCANCEL);
              return true;
          }},
          [&] { return again.wait_for(0s) == std::future_status::ready; });
    EXPECT_EQ(again.get(), EOnceAnswer::kNo);
}

TEST_F(WindowPrompt, NoticesNeverWait) {
    CWindowPrompt prompt;
    // From a worker and from the UI thread alike the call returns before any box is open.
    std::async(std::launch::async, [&] { prompt.ShowNotice("来自工作线程", "乐途坊"); }).get();
    prompt.ShowNotice("来自界面线程", "乐途坊");
    EXPECT_EQ(OpenMessageBox(m_from), nullptr);
    std::vector<std::string> shown;
    auto answer = [&] {
        CSkinMsgBox* box = OpenMessageBox(m_from);
        if (!box || (!shown.empty() && shown.back() == box->Text())) return false;
        shown.push_back(box->Text());
        EXPECT_FALSE(box->TwoButtons());
        box->EndDialog(IDOK);
        return true;
    };
    Drive({answer, answer}, [&] { return test::NoMessageBoxLeft(m_from); });
    EXPECT_EQ(shown, (std::vector<std::string>{"来自工作线程", "来自界面线程"}));
}

} // namespace
} // namespace ld
