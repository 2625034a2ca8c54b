// The desktop client's program: one instance per user, the session over the engine, the main
// window and the main loop, and the orderly end.
#pragma once

#include <string>
#include <vector>

namespace ld {

// Runs the client with the arguments after the program name; returns the exit status.
int RunClient(const std::vector<std::string>& args);

} // namespace ld
