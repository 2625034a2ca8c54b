/*
 * Checks message routing in two forms: fixed application windows keyed by EAppWindow and windows
 * keyed by a numeric id. A test registers a CCollect target, posts CAppMessage values, and then
 * reads back what the target stored. The post functions return false when no target is registered
 * for that slot or id, and setting nullptr stops delivery. Each test clears the targets it
 * registered before it ends, because the registrations are shared state that later tests would
 * see.
 */
#include "platform/MessageTarget.h"

#include <gtest/gtest.h>

#include <vector>

namespace ld {
namespace {

// Test target that stores every posted message in arrival order, so a test can count deliveries
// and inspect their fields afterward.
class CCollect : public IMessageTarget {
public:
    void Post(CAppMessage message) override { messages.push_back(std::move(message)); }
    std::vector<CAppMessage> messages;
};

TEST(MessageTargetTest, FixedWindowsReceiveUntilTheyAreRemoved) {
    CCollect main;
    EXPECT_FALSE(HasMessageTarget(EAppWindow::kMain));
    // Posting before any target is set fails and is not queued for later: the size check of 1
    // below shows this message never arrives.
    EXPECT_FALSE(PostAppMessage(EAppWindow::kMain, {1131, 7, 0, {}}));
    SetMessageTarget(EAppWindow::kMain, &main);
    EXPECT_TRUE(HasMessageTarget(EAppWindow::kMain));
    EXPECT_TRUE(PostAppMessage(EAppWindow::kMain, {1131, 7, 0, "text"}));
    // A target on the main window does nothing for other fixed windows; each EAppWindow has its
    // own slot.
    EXPECT_FALSE(PostAppMessage(EAppWindow::kDownloadList, {1131, 7, 0, {}}));
    SetMessageTarget(EAppWindow::kMain, nullptr);
    EXPECT_FALSE(PostAppMessage(EAppWindow::kMain, {1131, 8, 0, {}}));
    ASSERT_EQ(main.messages.size(), 1u);
    EXPECT_EQ(main.messages[0].wParam, 7);
    EXPECT_EQ(main.messages[0].text, "text");
}

// A window that asked for something and was closed before the answer came gets nothing: the
// engine holds only its id.
TEST(MessageTargetTest, WindowsByIdReceiveOnlyWhileRegistered) {
    CCollect first, second;
    SetWindowTarget(41, &first);
    SetWindowTarget(42, &second);
    EXPECT_TRUE(PostWindowMessage(41, {1151, 1, 0, {}}));
    EXPECT_TRUE(PostWindowMessage(42, {1151, 2, 0, {}}));
    SetWindowTarget(41, nullptr);
    EXPECT_FALSE(PostWindowMessage(41, {1151, 3, 0, {}}));
    EXPECT_FALSE(PostWindowMessage(43, {1151, 4, 0, {}}));
    // Ids 0 and -1 are not taken as window ids: setting a target for them leaves nothing to post
    // to, and first still holds exactly one message.
    for (int64_t invalid : {int64_t{0}, int64_t{-1}}) {
        SetWindowTarget(invalid, &first);
        EXPECT_FALSE(PostWindowMessage(invalid, {1151, 5, 0, {}}));
    }
    SetWindowTarget(42, nullptr);
    ASSERT_EQ(first.messages.size(), 1u);
    EXPECT_EQ(first.messages[0].wParam, 1);
    ASSERT_EQ(second.messages.size(), 1u);
    EXPECT_EQ(second.messages[0].wParam, 2);
}

} // namespace
} // namespace ld
