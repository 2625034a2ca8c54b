#pragma once

#include <cstdint>
#include <string>

namespace ld {

// A numbered message for a window of the user interface, posted from any thread. Where a
// message used to carry a heap copy of a text that the receiver frees, the text travels in
// `text` and is freed with the message.
struct CAppMessage {
    uint32_t message = 0;
    int64_t wParam = 0;
    int64_t lParam = 0;
    std::string text;
};

// What receives the messages of one window. The desktop client implements it with its window
// message queues; the command line and the tests with their own small receivers.
class IMessageTarget {
public:
    virtual ~IMessageTarget() = default;
    // Queues the message for the window's thread; must not block and may be called from any thread.
    virtual void Post(CAppMessage message) = 0;
};

// The windows the engine posts to.
enum class EAppWindow { kMain, kDownloadList, kCount };

// Registers (or with nullptr removes) the receiver of a window. The caller keeps the target
// alive until it removes it. Safe from any thread.
void SetMessageTarget(EAppWindow window, IMessageTarget* target);

// True while the window has a receiver ("the main window exists").
bool HasMessageTarget(EAppWindow window);

// Posts to the window's receiver; false, dropping the message, when the window has none.
bool PostAppMessage(EAppWindow window, CAppMessage message);

// Windows that come and go (a web game's window that asked for a download) are named by a
// positive id that their front end registers them under; the engine keeps only the id and posts
// through it, so a message for a window that was closed meanwhile is dropped, never delivered to
// freed memory. The same rules as above apply; ids of 0 or less are refused.
void SetWindowTarget(int64_t window, IMessageTarget* target);
bool PostWindowMessage(int64_t window, CAppMessage message);

} // namespace ld
