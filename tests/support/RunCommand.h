#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace ldtest {

struct CCommandResult {
    int exitCode = -1; // -1 when the command did not exit normally or could not be started
    std::string out;   // its standard output
};

// Runs a shell command line (arguments already quoted) and captures its standard output;
// standard error goes to the test's log unless the command redirects it.
inline CCommandResult RunShell(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    CCommandResult result;
    std::array<char, 4096> buffer;
    for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
        result.out.append(buffer.data(), n);
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace ldtest
