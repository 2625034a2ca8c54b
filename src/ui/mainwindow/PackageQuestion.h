// The desktop's question whether an installed game's package is kept: a box on the UI thread with
// a check box that makes the answer the setting. The client core asks it from its package worker.
//
// Threads: AskKeepPackage is called on a worker and waits; the box runs on the UI thread (the
// default main context). A set `cancel` ends the wait at once with kKeep; a box not yet shown is
// then never shown, and one that is open stays the UI thread's until the user answers.
#pragma once

#include <atomic>
#include <string>

#include "session/ClientCore.h"

namespace ld {

EKeepPackage AskKeepPackage(const std::string& text, const std::atomic<bool>& cancel);

} // namespace ld
