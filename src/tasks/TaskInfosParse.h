#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tasks/Task.h"

namespace ld {

// What only a game's infos carry besides the task's fields: the hardware texts to show.
struct HardwareTexts {
    std::vector<std::pair<std::string, std::string>> entries;
};

// The parse behind ParseTaskInfos (InitTaskThread.h), which also gives a game's hardware texts
// (when `hardware` is given) and why a body was refused (when `error` is given). Never throws:
// the infos come from the network and may hold anything.
bool ParseInfos(int type, const std::string& body, TaskInfos* infos, HardwareTexts* hardware, std::string* error);

// True when `body` is the data service's answer for an id it does not know: a JSON object
// without members, or a null document. Anything else, also a body that does not parse, is not
// such an answer. Never throws.
bool IsEmptyInfos(const std::string& body);

} // namespace ld
