#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
} // namespace tinyxml2

namespace ld {

// What a load did about a damaged record file, for the front end to tell the user: the library
// itself never prints or opens windows.
struct CStoreNotice {
    std::string path;         // the damaged file
    std::string keptAs;       // where its bytes were kept
    std::string restoredFrom; // the last good copy now in its place; empty when the store starts empty
    int64_t restoredTime = 0; // that copy's modification time (seconds since the epoch)
    int foundAgain = -1;      // records a folder scan found again for an empty store; -1: no scan ran
};

// The base of every record store: one XML file per store (root "MANAGER", one element per item,
// attributes are the fields), loaded whole into memory and written through on every change.
// Every save writes the current generation twice, to the file and to SecondCopyPath, each
// atomically, and keeps the generation it replaces as LastGoodPath, so that damage to any one
// file loses no record.
// Keeps the text of the last failed operation, which is never cleared by a success.
//
// Any thread may call these; the last-error text has its own small lock so that stores can set it
// while they hold their list lock.
class CbaseManager {
public:
    CbaseManager() = default;
    virtual ~CbaseManager() = default;
    CbaseManager(const CbaseManager&) = delete;
    CbaseManager& operator=(const CbaseManager&) = delete;

    // Reads the file into the store's list. The base reads nothing and fails; every concrete
    // store overrides it.
    virtual bool LoadIntoMem(const std::string& path);

    // Opens the store file, or creates it with an empty "MANAGER" root when neither it nor its
    // second copy exists, then calls LoadIntoMem. The first of the file and its second copy that
    // is whole (parses, is not empty, has the "MANAGER" root) wins, and the other is rewritten
    // from it; files written before the second copy existed load as they are. A damaged file is
    // first renamed to path + ".bad" (or ".bad.1" ... when that is taken); the second copy, else
    // the last good generation (LastGoodPath), takes its place when whole, else the store starts
    // empty and RebuildLostRecords may find its records again. Either way a notice (TakeNotices)
    // and a log line say so, so that a damaged store is never silently replaced. False when the
    // damaged file cannot be moved out of the way.
    bool Load(const std::string& path);

    // The notices of damaged files the loads of this store met since the last call. Stores that
    // own other stores add theirs.
    virtual std::vector<CStoreNotice> TakeNotices();

    // Where the previous good generation of a store file is kept: path + ".last". Every save
    // first makes it name the file being replaced, when that file parses as a store, so it never
    // holds a damaged file.
    static std::string LastGoodPath(const std::string& path);
    // Where the second copy of the current generation is kept: path + ".copy".
    static std::string SecondCopyPath(const std::string& path);

    // Removes the first element under the root whose "gid" reads as `gid` and saves the file.
    // False when the file cannot be read or written (logged); true when no element had the gid.
    bool RemoveItemByGid(const std::string& path, int gid);

    std::string LastError() const;
    void SetLastError(std::string text);
    std::string FilePath() const;

    // Shared by the stores: the document and attribute rules of every store file.

    // Parses the file. False when it cannot be read, is not well-formed XML or its root is not
    // "MANAGER".
    static bool ParseFile(const std::string& path, tinyxml2::XMLDocument& doc);
    // Writes the document atomically (temporary file, flush, rename) to the file and then to its
    // second copy, keeping the file it replaces as LastGoodPath when that parses. False when the
    // file itself cannot be written; a second copy that cannot be written is only logged, since
    // the file already holds the change and the next load rewrites the copy.
    static bool SaveFile(const tinyxml2::XMLDocument& doc, const std::string& path);
    // The first element child of the document, whatever its name.
    static tinyxml2::XMLElement* Root(tinyxml2::XMLDocument& doc);
    // A missing attribute reads as 0; the text is read like C's atoi (leading blanks, a sign,
    // leading digits; 0 when there are none), clamped to the range of int.
    static int IntAttribute(const tinyxml2::XMLElement* element, const char* name);
    // A missing attribute reads as empty text.
    static std::string TextAttribute(const tinyxml2::XMLElement* element, const char* name);
    static int ParseAtoi(const char* text);

    // Attribute writes with the stores' last-error texts for a missing element, name or value.
    bool WriteInt(tinyxml2::XMLElement* element, const char* name, int value);
    bool WriteText(tinyxml2::XMLElement* element, const char* name, const char* value);

    // The element a change of one item is written into. For an existing item: the first element
    // (the root's first child, then the following siblings named `name`) whose `idAttribute`
    // reads as `id`. For a new item: a new element named like the root's first child, or `name`.
    // Null, with the last error set, when there is none.
    tinyxml2::XMLElement* ItemElement(tinyxml2::XMLDocument& doc, tinyxml2::XMLElement* root, bool isNew,
                                      const char* name, const char* idAttribute, int id);

    // Ends a write-through change of one item element: when its attributes could not all be
    // written, a new element is dropped and the error set; otherwise a new element is appended to
    // the root and the file saved. True when the file holds the change.
    bool FinishItemChange(tinyxml2::XMLDocument& doc, tinyxml2::XMLElement* root, tinyxml2::XMLElement* element,
                          bool isNew, bool attributesWritten, const std::string& path);

protected:
    // The text of the last failed parse before a change: "load file error, file=<path>".
    void SetLoadFileError(const std::string& path);

    // Moves a damaged file aside (".bad", ".bad.N") and puts the last good copy that `isGood`
    // accepts in its place. Records the notice and logs it; `why` says what is wrong with the
    // file. False when the damaged file could not be moved (it is then left as it is).
    bool RecoverDamagedFile(const std::string& path, const std::string& why, bool (*isGood)(const std::string& bytes));
    void AddNotice(CStoreNotice notice);
    // Called by Load after LoadIntoMem when the file, its second copy and the last good
    // generation were all unreadable and the store started empty: a store that can find its
    // records elsewhere (the game library scans the install folders) records them here.
    virtual int RebuildLostRecords() { return -1; }

private:
    // Leaves a whole store file at `path` (see Load); `lost` tells whether every copy of an
    // existing store was unreadable. False when a damaged file cannot be moved or no file written.
    bool PrepareStoreFile(const std::string& path, bool& lost);
    // What a load found of the file and its second copy.
    struct CStoreFiles {
        bool mainExists = false;
        bool mainRead = false;
        std::string mainBytes;
        bool copyExists = false;
        bool copyGood = false;
        std::string copyBytes;
    };
    bool RestoreFromCopies(const std::string& path, const CStoreFiles& files);
    // Renames a damaged file to the first free ".bad" name; false (logged) when it cannot.
    static bool KeepDamagedAside(const std::string& path, const std::string& why, std::string& aside);
    static bool WriteBothCopies(const std::string& path, std::string_view text);
    bool CreateEmptyStore(const std::string& path);
    static bool IsStoreText(const std::string& bytes);

    // Also guards the notices: stores record them while they hold their own list lock.
    mutable std::mutex m_errorLock;
    std::string m_lastError;             // guarded by m_errorLock
    std::string m_filePath;              // guarded by m_errorLock
    std::vector<CStoreNotice> m_notices; // guarded by m_errorLock
};

} // namespace ld
