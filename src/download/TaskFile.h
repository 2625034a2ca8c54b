#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/MD5.h"

namespace ld {

// One download task as the task file holds it. The task object copies these fields in and out;
// everything a task keeps only in memory (descriptions, page URL, speed, error time, installer)
// is not here because the file does not hold it.
struct TaskRecord {
    uint32_t id = 0;
    int type = 0; // 0 game, 1 component, 2 tool, 3 web game
    int status = 0;
    int errorKind = 0;
    std::string name;
    std::string url;     // package URL
    std::string path;    // final package path P
    Md5Digest digest{};  // expected package digest; all zero for none
    std::string compIds; // component ids separated by "|"
    int64_t received = 0;
    int64_t size = 0;
    uint32_t secondId = 0;     // tools: read back from "gameid" (which the saver fills with the id)
    std::string launcher;      // tools
    std::string runParams;     // tools
    bool inGameFolder = false; // tools
};

// Writes the task file ("NewTasks.dat"): UTF-8 XML, one "task" element per record in order.
// Installing (6) and waiting-to-install (8) are stored as downloaded (5), so that an installation
// cut short by a restart waits for the user again. The file is replaced atomically.
bool SaveNewTasks(const std::string& path, const std::vector<TaskRecord>& records);

// The document SaveNewTasks writes; empty when an element cannot be added.
std::string BuildNewTasksText(const std::vector<TaskRecord>& records);

// Reads the task file into `records` (replacing its content). False when the file is missing
// (records empty, *error "missing") or does not parse; a file that does not parse is renamed
// aside (see KeepFileAside) and logged, so that the next save cannot overwrite the only copy.
// Entries with missing attributes still give records: numbers read as 0, texts as empty.
bool LoadNewTasks(const std::string& path, std::vector<TaskRecord>* records, std::string* error);

// Renames `path` to path + ".bad", or ".bad.1", ".bad.2", ... when that name is taken, and
// writes a log line. Returns the new name, or empty when the rename failed.
std::string KeepFileAside(const std::string& path);

// The file operations the conversion of the old task file performs, injectable for tests.
struct OldTaskFileActions {
    std::function<void(const std::string&)> recycle;                  // discarded task's files (recycle bin)
    std::function<bool(const std::string&, const std::string&)> move; // old partial file to P.ld
    std::function<int64_t(const std::string&)> fileSize;              // -1 when the file does not exist
    std::function<bool(const std::string&, int64_t)> createProgress;  // fresh P.ld.cfg for a size
    std::function<void(const std::string&)> remove;                   // plain delete
};

// The real operations: MoveToTrash, rename, stat, CreateFreshProgressRecord and unlink.
OldTaskFileActions DefaultOldTaskFileActions();

// Writes a progress record for a package of `size` bytes with every piece missing, in the layout
// the data store maps ("P.ld.cfg"). False for a size of 0 or below or when the write fails.
bool CreateFreshProgressRecord(const std::string& cfgPath, int64_t size);

// Maps a status of the old task file to the current one: 0, 1, 4, 7 → 0; 2 → 3; 5, 6 → 5.
// -1 means the task is dropped (3 also has its files recycled by MigrateOldTasks).
int MapOldTaskStatus(unsigned oldStatus);

// Converts the old task file ("Tasks.dat") once: appends its kept tasks to `records`, converts
// their partial files ("P__" → "P.ld" with a fresh progress record), recycles the files of
// discarded tasks and deletes the old file. False when there is no old file or it does not
// parse; one that does not parse is kept aside instead of being deleted.
bool MigrateOldTasks(const std::string& oldPath, std::vector<TaskRecord>* records, const OldTaskFileActions& actions);

// The elapsed-time file ("elapse.dat"): a 4-byte byte count, then per entry the task id and the
// elapsed milliseconds, all unsigned 32-bit little-endian. At most kMaxElapsedEntries entries are
// written, because a reader ignores a file whose byte count is 1024 or more.
constexpr size_t kMaxElapsedEntries = 127;
bool SaveElapsedFile(const std::string& path, const std::map<uint32_t, uint32_t>& elapsed);
// Reads the entries (id → milliseconds). A missing, short or oversized file gives an empty map.
std::map<uint32_t, uint32_t> LoadElapsedFile(const std::string& path);

} // namespace ld
