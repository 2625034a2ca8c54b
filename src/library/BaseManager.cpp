/*
 * Keeps a store's XML record file usable across damage and interrupted saves. Load records the
 * path, then PrepareStoreFile chooses between the file and its ".copy". It restores from the copy
 * or the ".last" generation, or creates an empty MANAGER store, before the store's LoadIntoMem
 * runs; RebuildLostRecords runs when every copy was lost. Every change is saved through SaveFile,
 * which keeps the replaced generation as ".last" and writes the file, then the copy. Damaged files
 * are renamed to ".bad" names and reported as notices that TakeNotices drains; one mutex guards
 * the last error, the path and the notices.
 */
#include "library/BaseManager.h"

#include <sys/stat.h>
#include <tinyxml2.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "app/Config.h"
#include "app/Log.h"
#include "platform/FileUtil.h"

namespace ld {

namespace {

constexpr const char* kDeclaration = "xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"";
constexpr const char* kRootName = "MANAGER";
// Bounds the search for a free aside name to ".bad" and ".bad.1" through ".bad.999".
constexpr int kMaxBadCopies = 1000;

} // namespace

bool CbaseManager::LoadIntoMem(const std::string&) {
    return false;
}

bool CbaseManager::Load(const std::string& path) {
    {
        // The path is recorded before any check, so FilePath names it even when the load fails.
        std::lock_guard lock(m_errorLock);
        m_filePath = path;
    }
    bool lost = false;
    // PrepareStoreFile sets its own last error on failure; `lost` comes back true only when the
    // store was recreated empty after no copy could be used.
    if (!PrepareStoreFile(path, lost)) return false;
    if (!LoadIntoMem(path)) {
        SetLastError("LoadIntoMem error");
        return false;
    }
    if (lost) {
        // The notice of the loss says what the scan found, so the user is not told the records
        // are gone when they came back.
        const int found = RebuildLostRecords();
        std::lock_guard lock(m_errorLock);
        // A result of -1 (the base RebuildLostRecords) leaves foundAgain at its own -1, meaning no
        // scan ran.
        if (found >= 0 && !m_notices.empty()) m_notices.back().foundAgain = found;
    }
    return true;
}

namespace {

// Example: a file holding only "  \n" reads as "is empty"; a readable "<x/>" reads as "is not a
// store file".
const char* WhyDamaged(bool read, const std::string& bytes) {
    if (!read) return "cannot be read";
    return bytes.find_first_not_of(" \t\r\n") == std::string::npos ? "is empty" : "is not a store file";
}

} // namespace

bool CbaseManager::PrepareStoreFile(const std::string& path, bool& lost) {
    const std::string copy = SecondCopyPath(path);
    CStoreFiles files;
    files.mainExists = FileExists(path);
    files.copyExists = FileExists(copy);
    // A first run: no file and no copy means a fresh empty store, with no notice and `lost` left
    // false.
    if (!files.mainExists && !files.copyExists) {
        if (CreateEmptyStore(path)) return true;
        SetLastError("create xml error");
        return false;
    }
    files.mainRead = files.mainExists && ReadWholeFile(path, files.mainBytes);
    // copyBytes is filled even when it fails the store check, but only copyGood decides whether it
    // may be used.
    files.copyGood = files.copyExists && ReadWholeFile(copy, files.copyBytes) && IsStoreText(files.copyBytes);
    if (files.mainRead && IsStoreText(files.mainBytes)) {
        // The file wins over its copy: a save writes the file first, so a copy that differs is
        // one save behind (the writer stopped in between) or damaged.
        if ((!files.copyGood || files.copyBytes != files.mainBytes) && !WriteFileAtomic(copy, files.mainBytes))
            ErrorLogF("cannot rewrite the second copy %s", copy.c_str());
        return true;
    }
    // Reached when the file is missing, unreadable or not a MANAGER document.
    if (!RestoreFromCopies(path, files)) return false;
    // The file exists again only when the copy or the last generation was written in its place.
    if (FileExists(path)) return true;
    lost = true;
    // The lost store still gets an empty MANAGER file so that LoadIntoMem has a document to read.
    if (CreateEmptyStore(path)) return true;
    SetLastError("create xml error");
    return false;
}

// The file is damaged, or missing while its second copy exists. A damaged file is kept aside,
// then the second copy, else the last good generation, takes its place when it is whole.
bool CbaseManager::RestoreFromCopies(const std::string& path, const CStoreFiles& files) {
    const std::string copy = SecondCopyPath(path);
    const std::string why = files.mainExists ? WhyDamaged(files.mainRead, files.mainBytes) : "is missing";
    CStoreNotice notice{.path = path};
    if (files.mainExists && !KeepDamagedAside(path, why, notice.keptAs)) {
        SetLastError("keep damaged file error, file=" + path);
        return false;
    }
    std::string damagedCopy;
    // A damaged copy is moved aside too; when it cannot be renamed it is deleted instead.
    if (files.copyExists && !files.copyGood && !KeepDamagedAside(copy, "is damaged", damagedCopy))
        std::remove(copy.c_str());
    if (!files.mainExists && files.copyGood) {
        // Nothing was damaged: the file alone went away, and its copy holds the same generation.
        if (!WriteBothCopies(path, files.copyBytes)) {
            SetLastError("save file error, file=" + path);
            return false;
        }
        LogLine("store file " + path + " was missing; restored it from its second copy " + copy);
        return true;
    }
    // When the file was missing and only its copy was damaged, the notice points at the copy's
    // aside name.
    if (!files.mainExists) notice.keptAs = damagedCopy;
    // Sources are tried in order, copy first, then ".last"; `bytes` starts as copyBytes so the
    // copy needs no second read.
    for (const std::string& source : {copy, LastGoodPath(path)}) {
        std::string bytes = files.copyBytes;
        const bool whole = source == copy ? files.copyGood : ReadWholeFile(source, bytes) && IsStoreText(bytes);
        struct stat st {};
        // stat supplies restoredTime; a source that cannot be statted or written over the file
        // falls through to the next one.
        if (!whole || stat(source.c_str(), &st) != 0 || !WriteBothCopies(path, bytes)) continue;
        notice.restoredFrom = source;
        notice.restoredTime = static_cast<int64_t>(st.st_mtime);
        break;
    }
    LogLine("store file " + path + " " + why + "; kept it as " + notice.keptAs +
            (notice.restoredFrom.empty() ? " and started an empty store" : " and restored " + notice.restoredFrom));
    AddNotice(std::move(notice));
    return true;
}

std::string CbaseManager::LastGoodPath(const std::string& path) {
    return path + ".last";
}

std::string CbaseManager::SecondCopyPath(const std::string& path) {
    return path + ".copy";
}

std::vector<CStoreNotice> CbaseManager::TakeNotices() {
    std::lock_guard lock(m_errorLock);
    return std::exchange(m_notices, {});
}

void CbaseManager::AddNotice(CStoreNotice notice) {
    std::lock_guard lock(m_errorLock);
    m_notices.push_back(std::move(notice));
}

// A damaged store file may still hold the user's records (a hand edit, a disk fault), so it is
// renamed out of the way, never truncated, and an older copy kept aside is never overwritten.
// The log line is written whatever the debug switch says: with the notice it is the trace of
// what the user lost.
bool CbaseManager::KeepDamagedAside(const std::string& path, const std::string& why, std::string& aside) {
    // Example: with "s.xml.bad" and "s.xml.bad.1" taken, the file is renamed to "s.xml.bad.2".
    aside = path + ".bad";
    for (int n = 1; n < kMaxBadCopies && FileExists(aside); ++n)
        aside = path + ".bad." + std::to_string(n);
    if (std::rename(path.c_str(), aside.c_str()) == 0) return true;
    LogErrorLine("store file " + path + " " + why + " and cannot be renamed to " + aside + ": " + std::strerror(errno));
    return false;
}

bool CbaseManager::RecoverDamagedFile(const std::string& path, const std::string& why,
                                      bool (*isGood)(const std::string& bytes)) {
    CStoreNotice notice{.path = path};
    if (!KeepDamagedAside(path, why, notice.keptAs)) return false;
    const std::string& aside = notice.keptAs;
    const std::string last = LastGoodPath(path);
    std::string bytes;
    struct stat st {};
    // Only the file itself is written here, from ".last"; when that fails the path stays absent
    // after the rename.
    if (ReadWholeFile(last, bytes) && isGood(bytes) && stat(last.c_str(), &st) == 0 && WriteFileAtomic(path, bytes)) {
        notice.restoredFrom = last;
        notice.restoredTime = static_cast<int64_t>(st.st_mtime);
        LogLine("store file " + path + " " + why + "; kept it as " + aside + " and restored its last good copy " +
                last);
    } else {
        LogLine("store file " + path + " " + why + "; kept it as " + aside + " and started an empty store");
    }
    AddNotice(std::move(notice));
    return true;
}

bool CbaseManager::IsStoreText(const std::string& bytes) {
    tinyxml2::XMLDocument doc;
    // Example: "<?xml ...?><MANAGER/>" passes; a document whose first element is anything else
    // fails even when well-formed.
    if (doc.Parse(bytes.data(), bytes.size()) != tinyxml2::XML_SUCCESS) return false;
    const tinyxml2::XMLElement* root = doc.FirstChildElement();
    return root && std::strcmp(root->Name(), kRootName) == 0;
}

bool CbaseManager::CreateEmptyStore(const std::string& path) {
    tinyxml2::XMLDocument doc;
    tinyxml2::XMLDeclaration* declaration = doc.NewDeclaration(kDeclaration);
    tinyxml2::XMLElement* root = doc.NewElement(kRootName);
    if (!declaration || !root) return false;
    // The declaration goes first and the root after it, so the printed file begins with the XML
    // declaration.
    doc.InsertFirstChild(declaration);
    doc.InsertEndChild(root);
    // With no file at the path yet, SaveFile finds nothing to keep as ".last".
    if (SaveFile(doc, path)) return true;
    ErrorLogF("cannot create store file %s", path.c_str());
    return false;
}

bool CbaseManager::RemoveItemByGid(const std::string& path, int gid) {
    tinyxml2::XMLDocument doc;
    if (!ParseFile(path, doc)) {
        SetLoadFileError(path);
        return false;
    }
    tinyxml2::XMLElement* root = Root(doc);
    // The root's first child is checked whatever its name; after it only siblings named "game" are
    // visited. Only the first match is deleted.
    for (tinyxml2::XMLElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement("game")) {
        if (IntAttribute(e, "gid") == gid) {
            root->DeleteChild(e);
            break;
        }
    }
    // The file is saved even when no element matched, so a missing gid still returns true.
    if (SaveFile(doc, path)) return true;
    ErrorLogF("cannot save store file %s", path.c_str());
    SetLastError("save file error, file=" + path);
    return false;
}

std::string CbaseManager::LastError() const {
    std::lock_guard lock(m_errorLock);
    return m_lastError;
}

void CbaseManager::SetLastError(std::string text) {
    std::lock_guard lock(m_errorLock);
    m_lastError = std::move(text);
}

std::string CbaseManager::FilePath() const {
    std::lock_guard lock(m_errorLock);
    return m_filePath;
}

void CbaseManager::SetLoadFileError(const std::string& path) {
    SetLastError("load file error, file=" + path);
}

bool CbaseManager::ParseFile(const std::string& path, tinyxml2::XMLDocument& doc) {
    std::string bytes;
    if (!ReadWholeFile(path, bytes) || doc.Parse(bytes.data(), bytes.size()) != tinyxml2::XML_SUCCESS) return false;
    const tinyxml2::XMLElement* root = doc.FirstChildElement();
    return root && std::strcmp(root->Name(), kRootName) == 0;
}

bool CbaseManager::SaveFile(const tinyxml2::XMLDocument& doc, const std::string& path) {
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    // CStrSize counts the terminating NUL, which must not reach the file; an empty printer gives
    // an empty text.
    std::string_view text(printer.CStr(), static_cast<size_t>(printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0));
    // The file being replaced becomes the last good generation, but only when it is one: the
    // stores parse it before every change, yet another process may have written it since, and a
    // damaged file in that slot would be restored over a damaged file later.
    std::string current;
    // A failure to keep ".last" is only logged: the new generation is still written.
    if (ReadWholeFile(path, current) && IsStoreText(current) && !KeepFileAs(path, LastGoodPath(path)))
        ErrorLogF("cannot keep %s as %s", path.c_str(), LastGoodPath(path).c_str());
    return WriteBothCopies(path, text);
}

bool CbaseManager::WriteBothCopies(const std::string& path, std::string_view text) {
    if (!WriteFileAtomic(path, text)) return false;
    const std::string copy = SecondCopyPath(path);
    // A failed second copy still returns true; the next load rewrites it from the file.
    if (!WriteFileAtomic(copy, text)) ErrorLogF("cannot write the second copy %s", copy.c_str());
    return true;
}

tinyxml2::XMLElement* CbaseManager::Root(tinyxml2::XMLDocument& doc) {
    return doc.FirstChildElement();
}

// Example: "  -42abc" gives -42, "abc" gives 0, and "3000000000" gives INT_MAX.
int CbaseManager::ParseAtoi(const char* text) {
    if (!text) return 0;
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    long long value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        value = value * 10 + (*text - '0');
        // Stopping just past INT_MAX + 1 keeps long digit runs from overflowing long long, while
        // "-2147483648" still yields INT_MIN.
        if (value > static_cast<long long>(INT_MAX) + 1) break;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

int CbaseManager::IntAttribute(const tinyxml2::XMLElement* element, const char* name) {
    return element ? ParseAtoi(element->Attribute(name)) : 0;
}

std::string CbaseManager::TextAttribute(const tinyxml2::XMLElement* element, const char* name) {
    const char* value = element ? element->Attribute(name) : nullptr;
    return value ? std::string(value) : std::string();
}

bool CbaseManager::WriteInt(tinyxml2::XMLElement* element, const char* name, int value) {
    if (!element || !name) {
        SetLastError("node or attname is null");
        return false;
    }
    element->SetAttribute(name, value);
    return true;
}

tinyxml2::XMLElement* CbaseManager::ItemElement(tinyxml2::XMLDocument& doc, tinyxml2::XMLElement* root, bool isNew,
                                                const char* name, const char* idAttribute, int id) {
    if (isNew) {
        const tinyxml2::XMLElement* first = root->FirstChildElement();
        // The new element takes the name of the items already in the file; `name` is used only for
        // an empty root. It is not attached until FinishItemChange.
        tinyxml2::XMLElement* element = doc.NewElement(first ? first->Name() : name);
        if (!element) SetLastError("NewXmlNode ITEM error");
        return element;
    }
    // The id is compared as text, so an attribute "007" does not match id 7, although IntAttribute
    // would read it as 7.
    const std::string idText = std::to_string(id);
    for (tinyxml2::XMLElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement(name))
        if (TextAttribute(e, idAttribute) == idText) return e;
    SetLastError("get nodes value error");
    return nullptr;
}

bool CbaseManager::FinishItemChange(tinyxml2::XMLDocument& doc, tinyxml2::XMLElement* root,
                                    tinyxml2::XMLElement* element, bool isNew, bool attributesWritten,
                                    const std::string& path) {
    if (!attributesWritten) {
        SetLastError(isNew ? "add xml node attribute error" : "change xml node attribute error");
        // A new element was never attached, so deleting it leaves the document unchanged; an
        // existing element keeps any partial writes in memory only.
        if (isNew) doc.DeleteNode(element);
        return false;
    }
    // Appending only after all attributes were written means a half-filled new element never
    // enters the tree that gets saved.
    if (isNew) root->InsertEndChild(element);
    if (!SaveFile(doc, path)) {
        SetLastError("save file error, file=" + path);
        return false;
    }
    return true;
}

bool CbaseManager::WriteText(tinyxml2::XMLElement* element, const char* name, const char* value) {
    if (!element || !name || !value) {
        SetLastError("node or attname or value is null");
        return false;
    }
    element->SetAttribute(name, value);
    return true;
}

} // namespace ld
