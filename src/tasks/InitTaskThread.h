#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/Thread.h"
#include "tasks/Task.h"

namespace ld {

// Message to the main window: components to install with a game, and its hardware needs.
inline constexpr uint32_t kMsgGameComponents = 1134;

// What message 1134 carries: the ids of the components a game needs that are not installed yet,
// and the hardware requirements to show (label → text, labels "CPU", "内存", "显卡"; empty when
// the game does not ask to show them). It travels as text in the message.
struct ComponentNotice {
    uint32_t gameId = 0;
    std::vector<uint32_t> compIds;
    std::vector<std::pair<std::string, std::string>> hardware;
};
std::string EncodeComponentNotice(const ComponentNotice& notice);
bool DecodeComponentNotice(const std::string& text, ComponentNotice* notice);

// Reads the package infos (the JSON body of the infos request) for a task of `type` into
// `infos`, decoding the protected link. False when the body does not parse, its root is neither
// an object nor null, or no package URL results. Never throws.
bool ParseTaskInfos(int type, const std::string& body, TaskInfos* infos);

// The package path P for a package URL below the install folder `setupDir` (ending with "/"):
// "<setupDir>Games/<id>/<name>" for games and web games, "Comps/<secondId>/" for components,
// "Tools/<secondId>/" for tools, where the name is the URL's text after its last "/" (query
// included). A name that could leave the folder ("", ".", "..") becomes "package".
std::string BuildPackagePath(const std::string& setupDir, int type, uint32_t id, uint32_t secondId,
                             const std::string& url);

// The initialisation of one task, on a thread of its own: the package infos, the size, the
// package path with its disk checks, the folder and the pre-sized package file. It ends with the
// task waiting for a download slot (1) or failed (4) with the reason; stopped, it ends at its
// next step or wait without touching the task.
//
// The thread keeps the task alive while it runs (a task deleted meanwhile is freed when the
// thread object is reaped), and hands everything it learns to the task through the task's
// locked setters, which refuse once the thread was asked to stop.
class CInitTaskThread : public CThread {
public:
    explicit CInitTaskThread(std::shared_ptr<CTask> task);
    ~CInitTaskThread() override;

    // Exposed for tests: the steps of Run.
    bool FetchInfos();
    bool FetchSize();
    bool PrepareFile();
    bool CreatePackageFile();

protected:
    void Run() override;

private:
    bool CheckDisk(TaskSnapshot& task);

    std::shared_ptr<CTask> m_task;
};

} // namespace ld
