/*
 * Tests the queue that carries posted and sent messages from any thread to registered receivers on
 * the UI thread. SetUp attaches the test thread to the queue, and tests register CRecorder
 * receivers whose handles TearDown unregisters before shutting the queue down. Worker threads post
 * or send while the test thread pumps the main context through the test helpers. The recorders
 * then show delivery count, order, return values and the handling of unregistered windows,
 * shutdown and timers.
 */
#include "platform/ui/MessageQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ui/Timers.h"
#include "platform/ui/UiMessages.h"
#include "platform/ui/UiTestPump.h"

namespace ld {
namespace {

using namespace std::chrono_literals;

// Records what it receives and answers with twice the wParam.
class CRecorder : public IMessageReceiver {
public:
    // Every delivery must run on the attached thread, even for sends from workers. Doubling wParam
    // lets send tests tell a real handler result from the 0 given when a message is dropped: 21
    // comes back as 42.
    LRESULT ReceiveMessage(const CAppMessage& message) override {
        EXPECT_TRUE(CMessageQueue::Instance().IsUiThread());
        received.push_back(message);
        return message.wParam * 2;
    }
    // Written only on the UI thread, which is the test thread that reads it, so it needs no lock.
    std::vector<CAppMessage> received;
};

class MessageQueueTest : public ::testing::Test {
protected:
    // The receivers expect to be called on this thread, and it is also the thread that pumps.
    void SetUp() override { ASSERT_TRUE(Queue().Attach()); }
    // Unregistering comes before Shutdown so that every handle registered through the fixture is
    // gone first.
    void TearDown() override {
        for (HWND hwnd : m_handles)
            Queue().Unregister(hwnd);
        Queue().Shutdown();
    }
    static CMessageQueue& Queue() { return CMessageQueue::Instance(); }
    // Keeping the handle lets TearDown unregister it.
    HWND Register(CRecorder& recorder) {
        HWND hwnd = Queue().Register(&recorder);
        m_handles.push_back(hwnd);
        return hwnd;
    }

    std::vector<HWND> m_handles;
};

TEST_F(MessageQueueTest, PostsFromManyThreadsArriveOncePerMessageInPostingOrderPerWindow) {
    // 6 threads × 2000 posts give 12000 messages spread over 3 windows.
    constexpr int kWindows = 3, kThreads = 6, kPerThread = 2000;
    std::vector<CRecorder> recorders(kWindows);
    std::vector<HWND> handles;
    for (CRecorder& r : recorders)
        handles.push_back(Register(r));

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Each thread rotates over all windows: thread 1's fifth post (i = 4) goes to
                // window (1 + 4) % 3 = 2. wParam carries the thread and lParam its sequence
                // number.
                HWND target = handles[(t + i) % kWindows];
                ASSERT_TRUE(PostMessage(target, WM_USER + 1, t, i));
            }
        });
    }
    const size_t total = static_cast<size_t>(kThreads) * kPerThread;
    auto received = [&] {
        size_t n = 0;
        for (auto& r : recorders)
            n += r.received.size();
        return n;
    };
    // Pumping happens before the join because the messages are only delivered while the test
    // thread pumps.
    EXPECT_TRUE(test::PumpUntil([&] { return received() == total; }, 20s));
    for (auto& thread : threads)
        thread.join();
    // A short extra pump after all posters have finished would reveal any duplicates arriving
    // late.
    test::PumpFor(20ms);
    EXPECT_EQ(received(), total);

    // For each window and posting thread, lParam must rise strictly. The map, keyed by thread
    // index, holds the last sequence number seen.
    for (int w = 0; w < kWindows; ++w) {
        std::map<WPARAM, LPARAM> lastSeq;
        for (const CAppMessage& m : recorders[w].received) {
            auto it = lastSeq.find(m.wParam);
            if (it != lastSeq.end()) {
                EXPECT_LT(it->second, m.lParam) << "window " << w << " thread " << m.wParam;
            }
            lastSeq[m.wParam] = m.lParam;
        }
    }
}

TEST_F(MessageQueueTest, SendMessageReturnsTheHandlersResultOnEveryThread) {
    CRecorder recorder;
    HWND hwnd = Register(recorder);
    // On the UI thread the receiver is called directly, before anything queued.
    EXPECT_EQ(SendMessage(hwnd, WM_USER, 21, 0), 42);
    // The direct call on the UI thread delivers exactly once, without any pumping.
    ASSERT_EQ(recorder.received.size(), 1u);

    // Each worker blocks in SendMessage until the pump runs the handler. Each one writes only its
    // own slot of results, which is read after the join.
    std::atomic<int> done{0};
    std::vector<LRESULT> results(4, -1);
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&, t] {
            results[t] = SendMessage(hwnd, WM_USER + 2, 100 + t, 0);
            ++done;
        });
    }
    EXPECT_TRUE(test::PumpUntil([&] { return done == 4; }));
    for (auto& s : senders)
        s.join();
    // The expected results are 200, 202, 204 and 206.
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(results[t], 2 * (100 + t));
}

TEST_F(MessageQueueTest, MessagesToADestroyedWindowAreDroppedAndItsSendersReleased) {
    CRecorder recorder;
    // This handle is registered outside the fixture, so it is unregistered by hand below.
    HWND hwnd = Queue().Register(&recorder);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(PostMessage(hwnd, WM_USER, i));
    std::atomic<bool> sent{false};
    LRESULT sendResult = -1;
    std::thread sender([&] {
        sendResult = SendMessage(hwnd, WM_USER, 5);
        sent = true;
    });
    // Not pumping yet: everything stays queued until the window is gone.
    while (Queue().PendingCount() < 11)
        std::this_thread::sleep_for(1ms);
    // PendingCount reached 11 above: 10 posts plus the blocked send.
    Queue().Unregister(hwnd); // the window goes away with its messages still queued
    EXPECT_TRUE(test::PumpUntil([&] { return sent.load(); }));
    sender.join();
    // The blocked sender is released with 0, and the receiver never runs.
    EXPECT_EQ(sendResult, 0);
    EXPECT_TRUE(recorder.received.empty());
    EXPECT_FALSE(PostMessage(hwnd, WM_USER));
    EXPECT_FALSE(IsWindow(hwnd));
    // Handles are never reused, so an old handle cannot reach a newer window.
    CRecorder other;
    // The new window's handle differs from the dead one, and the dead handle still fails to post.
    HWND next = Register(other);
    EXPECT_NE(next, hwnd);
    EXPECT_FALSE(PostMessage(hwnd, WM_USER));
}

TEST_F(MessageQueueTest, ShutdownReleasesBlockedSendersAndLaterSendsFailAtOnce) {
    CRecorder recorder;
    HWND hwnd = Register(recorder);
    std::atomic<bool> sent{false};
    LRESULT result = -1;
    std::thread sender([&] {
        result = SendMessage(hwnd, WM_USER, 9);
        sent = true;
    });
    // Not pumping: the UI thread is "busy" and then goes away.
    while (Queue().PendingCount() == 0)
        std::this_thread::sleep_for(1ms);
    // Shutdown without any pump must release the blocked sender, so the join returns.
    Queue().Shutdown();
    sender.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(result, 0);
    LRESULT late = -1;
    // A send after shutdown returns 0 at once. Otherwise this join would hang, because nothing
    // pumps.
    std::thread lateSender([&] { late = SendMessage(hwnd, WM_USER, 9); });
    lateSender.join();
    EXPECT_EQ(late, 0);
    EXPECT_FALSE(PostMessage(hwnd, WM_USER));
    EXPECT_TRUE(recorder.received.empty());
}

TEST_F(MessageQueueTest, MessageTargetAdapterCarriesTheText) {
    CRecorder recorder;
    HWND hwnd = Register(recorder);
    CWindowMessageTarget target(hwnd);
    // The posted message crosses threads, and its number, lParam and text arrive unchanged.
    std::thread worker([&] { target.Post(CAppMessage{1132, 3, 4, "登录成功"}); });
    worker.join();
    ASSERT_TRUE(test::PumpUntil([&] { return !recorder.received.empty(); }));
    EXPECT_EQ(recorder.received[0].message, 1132u);
    EXPECT_EQ(recorder.received[0].lParam, 4);
    EXPECT_EQ(recorder.received[0].text, "登录成功");
}

TEST_F(MessageQueueTest, TimersFireWithTheirIdUntilKilled) {
    CRecorder recorder;
    HWND hwnd = Register(recorder);
    ASSERT_TRUE(SetTimer(hwnd, 7, 5));
    ASSERT_TRUE(SetTimer(hwnd, 8, 5));
    auto count = [&](WPARAM id) {
        int n = 0;
        for (auto& m : recorder.received)
            n += (m.message == WM_TIMER && m.wParam == id) ? 1 : 0;
        return n;
    };
    EXPECT_TRUE(test::PumpUntil([&] { return count(7) >= 3 && count(8) >= 3; }));
    // Killing an id that was already killed returns false.
    EXPECT_TRUE(KillTimer(hwnd, 7));
    EXPECT_FALSE(KillTimer(hwnd, 7));
    // Timer 8 keeps firing while the count for 7 stays frozen.
    const int seven = count(7);
    EXPECT_TRUE(test::PumpUntil([&] { return count(8) >= 8; }));
    EXPECT_EQ(count(7), seven);

    // A timer whose window is gone stops by itself; setting one for a dead window fails.
    Queue().Unregister(hwnd);
    // Once the window is unregistered, its surviving timer 8 delivers nothing during 30 ms of
    // pumping.
    const size_t before = recorder.received.size();
    test::PumpFor(30ms);
    EXPECT_EQ(recorder.received.size(), before);
    EXPECT_FALSE(SetTimer(hwnd, 9, 5));
}

} // namespace
} // namespace ld
