// The desktop client's program: one instance per user, the session over the engine, the main
// window and the main loop, and the orderly end.
#pragma once

#include <string>
#include <vector>

namespace ld {

// Runs the client with the arguments after the program name; returns the exit status.
// Keeps the C library's text functions on UTF-8 whatever locale the session has (none, "C").
// Call after the display is opened, which sets the locale from the environment.
void UseUtf8TextLocale();

int RunClient(const std::vector<std::string>& args);

} // namespace ld
