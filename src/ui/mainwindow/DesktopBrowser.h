// The desktop's own web browser, for the pages the client sends the user to outside its window.
//
// Thread: any; nothing waits for the browser.
#pragma once

#include <string>

namespace ld {

// Opens `url` in the desktop's default browser (xdg-open); false when it could not be started.
bool OpenInDefaultBrowser(const std::string& url);

} // namespace ld
