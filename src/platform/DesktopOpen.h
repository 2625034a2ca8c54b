#pragma once

#include <string>

namespace ld {

// Hands a URL, a folder or a file to the desktop's opener (`xdg-open` found on PATH): the user's
// browser, file manager or the program that owns the file type. Returns at once; the opener runs
// on and the child reaper collects it. False, with `error` (when given) saying why, when no
// opener is installed or it cannot be started. Any thread.
bool OpenWithDesktop(const std::string& target, std::string* error = nullptr);

} // namespace ld
