#pragma once

#include <string>

#include "platform/Paths.h"

namespace ld {

// The autorun entry: a freedesktop autostart entry, ConfigHome() + "/autostart/ldsoft.desktop",
// whose Exec line starts the client as "<program path>" /AutoRun.

// Where the entry lives.
std::string AutorunEntryPath();

// The command of the entry before desktop-file escaping: the program path quoted by the rules
// of the Exec key, then " /AutoRun".
std::string AutorunCommand(const std::string& programPath);

// True when the entry exists, is not hidden, and its Exec equals, without regard to case, the
// command for `programPath`.
bool IsAutorunOn(const std::string& programPath = ProgramPath());

// On: writes the entry (creating the autostart folder). Off: deletes it. True on success;
// turning off an entry that does not exist succeeds.
bool SetAutorun(bool on, const std::string& programPath = ProgramPath());

} // namespace ld
