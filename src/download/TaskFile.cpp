/*
 * Keeps the download task list on disk as UTF-8 XML through CXmlDoc, turns the old task file into
 * that list once, and stores per-task elapsed times in a small binary file. Saving builds the
 * whole document in memory with BuildNewTasksText and replaces the file only when every element
 * was added. Loading reads each "task" child into a TaskRecord and renames an unparsable file
 * aside. Migration maps old statuses, turns old partial files into the current package and
 * progress files, and does all of its file work through the injected OldTaskFileActions.
 */
#include "download/TaskFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/Log.h"
#include "app/XmlDoc.h"
#include "download/DownUnits.h"
#include "platform/FileUtil.h"
#include "platform/Trash.h"

namespace ld {
namespace {

// The seed document: an empty "tasks" root that BuildNewTasksText finds and fills with one child
// per record.
constexpr const char* kInitialText = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<tasks/>";

// Decimal readers that give 0 for missing or malformed text, as the file's readers always did.
uint32_t ReadU32(const std::string& text) {
    // strtoul stops at the first non-digit, so "12abc" reads as 12 and empty text reads as 0.
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}
int ReadInt(const std::string& text) {
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}
int64_t ReadI64(const std::string& text) {
    return static_cast<int64_t>(std::strtoull(text.c_str(), nullptr, 10));
}

int StoredStatus(int status) {
    return (status == 6 || status == 8) ? 5 : status;
}

// Adds the child element first, then its attributes in array order; the first failed step returns
// false, and the caller then discards the whole document.
bool AddTaskElement(CXmlDoc& doc, const TaskRecord& r) {
    if (!doc.AddChildElem("task")) return false;
    const std::pair<const char*, std::string> attribs[] = {
        {"gid", std::to_string(r.id)},
        {"type", std::to_string(r.type)},
        {"status", std::to_string(static_cast<unsigned>(StoredStatus(r.status)))},
        {"errtype", std::to_string(static_cast<unsigned>(r.errorKind))},
        {"name", r.name},
        {"url", r.url},
        {"filepath", r.path},
        {"packagemd5", DigestToText(r.digest)},
        {"compids", r.compIds},
        // The attribute has always been spelled this way; readers of older files expect it.
        {"recieved", std::to_string(static_cast<uint64_t>(r.received))},
        {"size", std::to_string(static_cast<uint64_t>(r.size))},
        // The task id, not the second id: a restored tool gets its second id from here.
        {"gameid", std::to_string(r.id)},
        {"runfile", r.launcher},
        {"runparam", r.runParams},
        {"ingamefolder", r.inGameFolder ? "1" : "0"},
    };
    for (const auto& [name, value] : attribs) {
        if (!doc.SetChildAttrib(name, value)) return false;
    }
    return true;
}

// Reads the child element that the last FindChildElem call selected, so it must run inside that
// loop.
TaskRecord ReadTaskElement(const CXmlDoc& doc) {
    TaskRecord r;
    r.id = ReadU32(doc.GetChildAttrib("gid"));
    r.type = ReadInt(doc.GetChildAttrib("type"));
    r.status = ReadInt(doc.GetChildAttrib("status"));
    r.errorKind = ReadInt(doc.GetChildAttrib("errtype"));
    r.name = doc.GetChildAttrib("name");
    r.url = doc.GetChildAttrib("url");
    r.path = doc.GetChildAttrib("filepath");
    r.digest = TextToDigest(doc.GetChildAttrib("packagemd5"));
    r.compIds = doc.GetChildAttrib("compids");
    r.received = ReadI64(doc.GetChildAttrib("recieved"));
    r.size = ReadI64(doc.GetChildAttrib("size"));
    // Only tools read the tool fields; for other types secondId stays 0. Because the saver writes
    // the id into "gameid", a saved and reloaded tool gets secondId equal to its id.
    if (r.type == 2) {
        r.secondId = ReadU32(doc.GetChildAttrib("gameid"));
        r.launcher = doc.GetChildAttrib("runfile");
        r.runParams = doc.GetChildAttrib("runparam");
        r.inGameFolder = doc.GetChildAttrib("ingamefolder") == "1";
    }
    return r;
}

// Status 0 and 3 tasks of the old format may have a partial file "P__"; it becomes the package
// file of the current layout, with a progress record that marks every piece missing (the old
// format kept no record of which bytes had arrived).
void ConvertPartialFile(const TaskRecord& r, const OldTaskFileActions& actions) {
    // For a path "/g/a.zip" the old partial file is "/g/a.zip__", the package becomes
    // "/g/a.zip.ld" and its record "/g/a.zip.ld.cfg".
    const std::string oldPartial = r.path + "__";
    if (actions.fileSize(oldPartial) < 0) return;
    const std::string package = r.path + ".ld";
    // An unknown size or a failed move deletes the partial file instead; a moved but empty file
    // stays without a progress record.
    if (r.size > 0 && actions.move(oldPartial, package)) {
        if (actions.fileSize(package) > 0) actions.createProgress(package + ".cfg", r.size);
        return;
    }
    actions.remove(oldPartial);
}

} // namespace

std::string BuildNewTasksText(const std::vector<TaskRecord>& records) {
    CXmlDoc doc;
    if (!doc.SetDoc(kInitialText) || !doc.FindElem("tasks")) return {};
    // "tnum" holds the record count; it is set before any element is added.
    if (!doc.SetAttrib("tnum", std::to_string(records.size()))) return {};
    for (const TaskRecord& r : records) {
        if (!AddTaskElement(doc, r)) {
            ErrorLogF("Fail to add task in xml file! ");
            return {};
        }
    }
    return doc.GetDoc();
}

bool SaveNewTasks(const std::string& path, const std::vector<TaskRecord>& records) {
    const std::string text = BuildNewTasksText(records);
    // An empty text means building failed, so nothing is written and the existing file stays as it
    // was.
    if (text.empty()) return false;
    return WriteFileAtomic(path, CXmlDoc::EncodeFileText(text));
}

std::string KeepFileAside(const std::string& path) {
    std::string aside = path + ".bad";
    // Tries ".bad", then ".bad.1" up to ".bad.999"; when all of these exist, the file is not
    // renamed and the result is empty.
    for (int n = 1; FileExists(aside) && n < 1000; ++n)
        aside = path + ".bad." + std::to_string(n);
    if (FileExists(aside) || std::rename(path.c_str(), aside.c_str()) != 0) {
        LogErrorLine("Cannot keep the damaged file " + path + " aside");
        return {};
    }
    LogLine("The file " + path + " does not parse; kept as " + aside);
    return aside;
}

bool LoadNewTasks(const std::string& path, std::vector<TaskRecord>* records, std::string* error) {
    // Cleared first, so every failure leaves the caller with an empty list.
    records->clear();
    if (!FileExists(path)) {
        if (error) *error = "missing";
        ErrorLogF("无法打开Task信息文件！");
        return false;
    }
    CXmlDoc doc;
    if (!doc.Load(path) || !doc.FindElem("tasks")) {
        if (error) *error = "does not parse: " + doc.GetError();
        ErrorLogF("无法打开Task信息文件！");
        // Only an unparsable file is set aside; a missing one has nothing to keep. The result of
        // KeepFileAside does not change the return value.
        KeepFileAside(path);
        return false;
    }
    // "tnum" is not trusted; the elements themselves are the list.
    while (doc.FindChildElem("task"))
        records->push_back(ReadTaskElement(doc));
    return true;
}

int MapOldTaskStatus(unsigned oldStatus) {
    switch (oldStatus) {
    case 0:
    case 1:
    case 4:
    case 7:
        return 0;
    case 2:
        return 3;
    case 5:
    case 6:
        return 5;
    default:
        return -1;
    }
}

bool MigrateOldTasks(const std::string& oldPath, std::vector<TaskRecord>* records, const OldTaskFileActions& actions) {
    if (!FileExists(oldPath)) return false;
    CXmlDoc doc;
    // FindElem without a name accepts any root element of the old file.
    if (!doc.Load(oldPath) || !doc.FindElem()) {
        KeepFileAside(oldPath);
        return false;
    }
    while (doc.FindChildElem("task")) {
        const unsigned oldStatus = ReadU32(doc.GetChildAttrib("status"));
        // Old status 3 means discarded: its package and logo go to the recycle bin and no record
        // is kept. Statuses that map to -1 are skipped without touching their files.
        if (oldStatus == 3) {
            actions.recycle(doc.GetChildAttrib("filepath"));
            actions.recycle(doc.GetChildAttrib("logopath"));
            continue;
        }
        const int status = MapOldTaskStatus(oldStatus);
        // Records are appended after whatever `records` already holds; errorKind, digest and
        // compIds keep their defaults.
        if (status < 0) continue;
        TaskRecord r;
        r.id = ReadU32(doc.GetChildAttrib("gid"));
        r.type = ReadInt(doc.GetChildAttrib("type"));
        r.status = status;
        r.name = doc.GetChildAttrib("name");
        r.url = doc.GetChildAttrib("url");
        r.path = doc.GetChildAttrib("filepath");
        r.received = ReadI64(doc.GetChildAttrib("recieved"));
        r.size = ReadI64(doc.GetChildAttrib("size"));
        if (r.type == 1) r.secondId = r.id; // a component task always carries its id twice
        if ((status == 0 || status == 3) && !r.path.empty()) ConvertPartialFile(r, actions);
        records->push_back(std::move(r));
    }
    // The old file is deleted once every element has been read, even when no task was kept.
    actions.remove(oldPath);
    return true;
}

bool CreateFreshProgressRecord(const std::string& cfgPath, int64_t size) {
    // Example: with every piece missing, firstMissing and bytesDone are 0, and the bytes after the
    // header stay zero.
    const int64_t pieceCount = PieceCountOf(size);
    if (size <= 0 || pieceCount > INT32_MAX) return false;
    std::string bytes(static_cast<size_t>(ProgressRecordSizeOf(size)), '\0');
    ProgressHeader header{};
    header.size = size;
    header.pieceCount = static_cast<int32_t>(pieceCount);
    header.firstMissing = 0;
    header.bytesDone = 0;
    std::memcpy(bytes.data(), &header, sizeof header);
    return WriteFileAtomic(cfgPath, bytes);
}

OldTaskFileActions DefaultOldTaskFileActions() {
    OldTaskFileActions a;
    // Empty paths are skipped, since an old entry may lack "logopath".
    a.recycle = [](const std::string& path) {
        if (!path.empty()) MoveToTrash(path);
    };
    a.move = [](const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; };
    a.fileSize = [](const std::string& path) -> int64_t {
        struct stat st {};
        // A directory or other non-regular file counts as absent (-1).
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
        return static_cast<int64_t>(st.st_size);
    };
    a.createProgress = CreateFreshProgressRecord;
    a.remove = [](const std::string& path) { ::unlink(path.c_str()); };
    return a;
}

namespace {

// Little-endian: 0x01020304 is appended as the bytes 04 03 02 01.
void PutU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint32_t GetU32(const std::string& in, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<uint8_t>(in[at + i])) << (8 * i);
    return v;
}

} // namespace

bool SaveElapsedFile(const std::string& path, const std::map<uint32_t, uint32_t>& elapsed) {
    std::string body;
    size_t count = 0;
    // The map yields ids in ascending order, so with more than 127 entries the ones with the
    // largest ids are not written.
    for (const auto& [id, ms] : elapsed) {
        if (count++ == kMaxElapsedEntries) break;
        PutU32(body, id);
        PutU32(body, ms);
    }
    std::string bytes;
    // The leading value counts body bytes, not entries: 127 entries give 1016, below the reader's
    // limit of 1024.
    PutU32(bytes, static_cast<uint32_t>(body.size()));
    return WriteFileAtomic(path, bytes + body);
}

std::map<uint32_t, uint32_t> LoadElapsedFile(const std::string& path) {
    std::map<uint32_t, uint32_t> out;
    std::string bytes;
    if (!ReadWholeFile(path, bytes) || bytes.size() < 4) return out;
    const uint32_t count = GetU32(bytes, 0);
    if (count >= 1024) return out;
    // Only whole 8-byte entries within both the count and the file are read. Example: a count of
    // 16 in a 20-byte file gives the entries at 4 and 12, and a trailing partial entry is ignored.
    const size_t available = std::min<size_t>(count, bytes.size() - 4);
    for (size_t at = 4; at + 8 <= 4 + available; at += 8)
        out[GetU32(bytes, at)] = GetU32(bytes, at + 4);
    return out;
}

} // namespace ld
