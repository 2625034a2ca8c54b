// The initialisation of a download task: package infos, package size, package path with its
// disk checks, the package folder and the pre-sized package file.
#include "tasks/InitTaskThread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <exception>
#include <memory>
#include <sstream>

#include "app/Config.h"
#include "app/InetFetch.h"
#include "app/Log.h"
#include "app/Prompt.h"
#include "download/DiskCheck.h"
#include "download/HttpRequest.h"
#include "download/PackageLink.h"
#include "download/SyncHTTP.h"
#include "platform/FileUtil.h"
#include "platform/Paths.h"
#include "tasks/TaskInfosParse.h"
#include "tasks/TaskManager.h"

namespace ld {
namespace {

constexpr int kAttempts = 3;
constexpr int kRetryWaitMs = 3000;
// An infos body of this many bytes or fewer cannot hold a package link; the service answers
// that way when it has nothing for the id.
constexpr size_t kMinInfosBytes = 10;
constexpr const char* kCaption = "提示";
constexpr const char* kSafeName = "package";

// ---- message 1134 text ----------------------------------------------------------------------

// Hardware texts come from the data service and may hold anything; line breaks, tabs and the
// escape character itself are escaped so that every entry stays on one line.
std::string EscapeField(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

bool UnescapeField(const std::string& text, std::string* out) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\t' || c == '\n' || c == '\r') return false;
        if (c != '\\') {
            *out += c;
            continue;
        }
        if (++i == text.size()) return false;
        switch (text[i]) {
        case '\\':
            *out += '\\';
            break;
        case 'n':
            *out += '\n';
            break;
        case 'r':
            *out += '\r';
            break;
        case 't':
            *out += '\t';
            break;
        default:
            return false;
        }
    }
    return true;
}

bool ParseId(const std::string& text, uint32_t* id) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, *id);
    return ec == std::errc() && ptr == end;
}

// ---- package file ----------------------------------------------------------------------------

// The progress files of a download that cannot be resumed.
void RemovePartFiles(const std::string& path) {
    for (const char* suffix : {".ld", ".ld.cfg", ".ld.md5"})
        ::unlink((path + suffix).c_str());
}

// Gives the open file `fd` its full length. Space is reserved where the file system can, so a
// full disk fails here rather than in the middle of the download; where it cannot, the length
// alone is set.
bool SizeFile(int fd, int64_t size) {
    if (size <= 0) return true;
    int rc = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (rc == 0) return true;
    if (rc == ENOSPC || rc == EFBIG) return false;
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}

// Answers No to every question and shows nothing, for an environment without a prompt.
class CNoPrompt : public IPrompt {
public:
    bool AskYesNo(const std::string&, const std::string&, const std::atomic<bool>*) override { return false; }
    void ShowNotice(const std::string&, const std::string&) override {}
};

// Tells the main window which components the game needs that are neither installed nor being
// downloaded already, with the hardware texts to show.
void NotifyComponents(CTask& task, const std::string& compIds,
                      const std::vector<std::pair<std::string, std::string>>& hardware) {
    const CTaskEnv& env = task.Owner().Env();
    if (compIds.empty() || !env.missingComps) return;
    ComponentNotice notice;
    notice.gameId = task.Id();
    for (uint32_t id : env.missingComps(compIds))
        if (!task.Owner().HasTask(id)) notice.compIds.push_back(id);
    if (notice.compIds.empty()) return;
    notice.hardware = hardware;
    task.Owner().NotifyWindow(EAppWindow::kMain,
                              {kMsgGameComponents, static_cast<int64_t>(task.Id()), 0, EncodeComponentNotice(notice)});
}

} // namespace

// ---- message 1134 ------------------------------------------------------------------------------

// One entry per line: "game <id>", then "comp <id>" for each component, then "hw <label>\t<text>"
// for each hardware entry, with the label and text escaped.
std::string EncodeComponentNotice(const ComponentNotice& notice) {
    std::string text = "game " + std::to_string(notice.gameId) + "\n";
    for (uint32_t id : notice.compIds)
        text += "comp " + std::to_string(id) + "\n";
    for (const auto& [label, value] : notice.hardware)
        text += "hw " + EscapeField(label) + "\t" + EscapeField(value) + "\n";
    return text;
}

bool DecodeComponentNotice(const std::string& text, ComponentNotice* notice) {
    ComponentNotice read;
    bool haveGame = false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        size_t space = line.find(' ');
        if (space == std::string::npos) return false;
        std::string tag = line.substr(0, space);
        std::string rest = line.substr(space + 1);
        if (tag == "game") {
            if (haveGame || !ParseId(rest, &read.gameId)) return false;
            haveGame = true;
        } else if (tag == "comp") {
            uint32_t id = 0;
            if (!ParseId(rest, &id)) return false;
            read.compIds.push_back(id);
        } else if (tag == "hw") {
            size_t tab = rest.find('\t');
            if (tab == std::string::npos) return false;
            std::string label;
            std::string value;
            if (!UnescapeField(rest.substr(0, tab), &label) || !UnescapeField(rest.substr(tab + 1), &value))
                return false;
            read.hardware.emplace_back(std::move(label), std::move(value));
        } else {
            return false;
        }
    }
    if (!haveGame) return false;
    *notice = std::move(read);
    return true;
}

// ---- infos and path ----------------------------------------------------------------------------

std::string BuildPackagePath(const std::string& setupDir, int type, uint32_t id, uint32_t secondId,
                             const std::string& url) {
    std::string name = BaseName(url);
    // A zero byte would end the name early once it reaches the system, so whatever follows it
    // is dropped before the name is judged.
    size_t zero = name.find('\0');
    if (zero != std::string::npos) name.resize(zero);
    if (name.empty() || name == "." || name == "..") name = kSafeName;
    const char* folder = "Games/";
    uint32_t folderId = id;
    if (type == kTaskComp) {
        folder = "Comps/";
        folderId = secondId;
    } else if (type == kTaskTool) {
        folder = "Tools/";
        folderId = secondId;
    }
    return WithTrailingSlash(setupDir) + folder + std::to_string(folderId) + "/" + name;
}

// ---- the thread --------------------------------------------------------------------------------

CInitTaskThread::CInitTaskThread(std::shared_ptr<CTask> task) : m_task(std::move(task)) {}

CInitTaskThread::~CInitTaskThread() {
    // Run uses m_task, which goes away with this object, so the thread must have ended first.
    Stop(kNoTimeLimit);
}

void CInitTaskThread::Run() {
    CTask& task = *m_task;
    DebugLogF("任务初始化: %d", static_cast<int>(task.Id()));
    if (!task.SetStateFrom(*this, kStatusInit, kErrorInfos)) return;
    if (task.Snapshot().url.empty() && !FetchInfos()) return;
    if (StopRequested() || !task.SetStateFrom(*this, kStatusInit, kErrorSize)) return;
    if (task.Snapshot().size <= 0 && !FetchSize()) return;
    if (!task.SetStateFrom(*this, kStatusInit, kErrorFile)) return;
    if (!PrepareFile() || !CreatePackageFile()) return;
    // A pause that came in meanwhile has the last word; SetStateFrom also refuses once the
    // pause asked this thread to stop.
    if (task.Status() != kStatusPaused) task.SetStateFrom(*this, kStatusWaiting, 0);
}

bool CInitTaskThread::FetchInfos() {
    CTask& task = *m_task;
    const CTaskEnv& env = task.Owner().Env();
    TaskSnapshot snapshot = task.Snapshot();
    std::string key = "GameInfoIF";
    uint32_t requestId = snapshot.id;
    if (snapshot.type == kTaskTool) {
        key = "GetGameToolFromTID";
        requestId = snapshot.secondId;
    } else if (snapshot.type == kTaskWebGame) {
        key = "WGameInfoIF";
    }
    std::string url = (env.service ? env.service(key) : std::string()) + std::to_string(requestId);

    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0 && !PauseUnlessStopped(kRetryWaitMs, task.Owner().Clock())) return false;
        if (StopRequested()) return false;
        CInetFetch fetch;
        std::string body;
        if (!fetch.Fetch(url, body, &StopFlag())) continue;
        if (StopRequested()) return false;
        if (IsEmptyInfos(body)) {
            // The service answered, and knows nothing for this id: the task can never start, so
            // it ends in a state of its own that is not retried and that the user deletes.
            ErrorLogF("GetInfos: no package for %d", static_cast<int>(snapshot.id));
            task.SetStateFrom(*this, kStatusFailed, kErrorNoGame);
            return false;
        }
        if (body.size() <= kMinInfosBytes) continue;
        TaskInfos infos;
        HardwareTexts hardware;
        std::string refused;
        if (!ParseInfos(snapshot.type, body, &infos, &hardware, &refused)) {
            if (!refused.empty()) ErrorLogF("OnGetInfosDone: %s", refused.c_str());
            ErrorLogF("GetInfos 解析失败: %d", static_cast<int>(snapshot.id));
            task.SetStateFrom(*this, kStatusFailed, kErrorInfos);
            return false;
        }
        if (!task.ApplyInfos(*this, infos)) return false;
        if (snapshot.type == kTaskGame) NotifyComponents(task, infos.compIds, hardware.entries);
        return true;
    }
    task.SetStateFrom(*this, kStatusFailed, kErrorInfos);
    return false;
}

bool CInitTaskThread::FetchSize() {
    CTask& task = *m_task;
    std::string url = task.Snapshot().url;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0 && !PauseUnlessStopped(kRetryWaitMs, task.Owner().Clock())) return false;
        if (StopRequested()) return false;
        CSyncHTTP http;
        http.SetStopFlag(&StopFlag());
        std::vector<char> body;
        if (http.Request(url, body, false) != kHttpComplete) continue;
        if (StopRequested()) return false;
        int64_t length = http.Response().contentLength;
        if (length > 0) return task.ApplySize(*this, length);
        // The server answered but will not tell the size: asking again changes nothing.
        task.SetStateFrom(*this, kStatusFailed, kErrorSize);
        return false;
    }
    task.SetStateFrom(*this, kStatusFailed, kErrorSize);
    return false;
}

bool CInitTaskThread::PrepareFile() {
    CTask& task = *m_task;
    const CTaskEnv& env = task.Owner().Env();
    TaskSnapshot snapshot = task.Snapshot();
    if (snapshot.path.empty()) {
        std::string setupDir = env.config ? env.config->Get("SetupDir") : DefaultSetupDir();
        snapshot.path = BuildPackagePath(setupDir, snapshot.type, snapshot.id, snapshot.secondId, snapshot.url);
        if (!task.ApplyPath(*this, snapshot.path)) return false;
    }
    struct stat info {};
    if (::stat((snapshot.path + ".ld").c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == snapshot.size)
        return true;
    // Not a download that can go on: progress files left without (or beside a wrong-sized)
    // package file would describe bytes that are not there.
    RemovePartFiles(snapshot.path);
    // A package already whole at its path takes no more room; the data store checks its bytes.
    const bool packagePresent =
        ::stat(snapshot.path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == snapshot.size;
    if (!packagePresent && !CheckDisk(snapshot)) return false;

    std::string folder = snapshot.path.substr(0, snapshot.path.rfind('/') + 1);
    if (CreateFolder(folder)) return true;
    ErrorLogF("Fail to create game's root dir: %s", folder.c_str());
    if (task.SetStateFrom(*this, kStatusFailed, kErrorFolder)) task.ApplyPath(*this, "");
    return false;
}

bool CInitTaskThread::CreatePackageFile() {
    CTask& task = *m_task;
    TaskSnapshot snapshot = task.Snapshot();
    std::string file = snapshot.path + ".ld";
    // A package already at its path (a finished download kept for reinstalling) is judged by the
    // data store: a zero-filled "P.ld" beside it would only take the disk and stay behind.
    if (FileExists(file) || FileExists(snapshot.path)) return true;
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        ErrorLogF("Fail to create package file: %s", file.c_str());
        task.SetStateFrom(*this, kStatusFailed, kErrorFile);
        return false;
    }
    bool sized = SizeFile(fd, snapshot.size);
    bool closed = ::close(fd) == 0;
    if (sized && closed) return true;
    ErrorLogF("Fail to size package file: %s", file.c_str());
    ::unlink(file.c_str());
    task.SetStateFrom(*this, kStatusFailed, kErrorFile);
    return false;
}

bool CInitTaskThread::CheckDisk(TaskSnapshot& task) {
    const CTaskEnv& env = m_task->Owner().Env();
    // Without a volume source nothing can be told about the disk; the pre-allocation of the
    // package file has the last word then.
    if (!env.volumes) return true;
    CNoPrompt noPrompt;
    IPrompt& prompt = env.prompt ? *env.prompt : noPrompt;
    DiskCheckResult result = ld::CheckDisk(task.path, task.size, prompt, *env.volumes, &StopFlag());
    // A pause or delete withdrew the question: the task is no longer ours to change.
    if (StopRequested()) return false;
    switch (result.outcome) {
    case EDiskCheck::kGoOn:
        return true;
    case EDiskCheck::kMoved:
        if (env.config) env.config->Set("SetupDir", result.newSetupDir, true);
        task.path = BuildPackagePath(result.newSetupDir, task.type, task.id, task.secondId, task.url);
        RemovePartFiles(task.path);
        return m_task->ApplyPath(*this, task.path);
    case EDiskCheck::kRefused:
        break;
    }
    if (!result.notice.empty() && env.prompt) env.prompt->ShowNotice(result.notice, kCaption);
    if (m_task->ApplyPath(*this, "")) m_task->SetStateFrom(*this, kStatusFailed, result.errorKind);
    task.path.clear();
    return false;
}

} // namespace ld
