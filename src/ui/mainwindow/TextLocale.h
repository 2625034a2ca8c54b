// The text encoding of the desktop client's process.
#pragma once

namespace ld {

// Keeps the C library's text functions on UTF-8 whatever locale the session has (none, "C").
// Call after the display is opened, which sets the locale from the environment.
void UseUtf8TextLocale();

} // namespace ld
