/*
 * Opens a URL with the desktop's opener, and logs why it failed only when debug logging is on.
 */
#include "ui/mainwindow/DesktopBrowser.h"

#include "app/Config.h"
#include "app/Log.h"
#include "platform/DesktopOpen.h"

namespace ld {

bool OpenInDefaultBrowser(const std::string& url) {
    std::string error;
    if (OpenWithDesktop(url, &error)) return true;
    if (IsDebugOn()) LogLine("cannot open " + url + ": " + error);
    return false;
}

} // namespace ld
