#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "library/BaseManager.h"
#include "library/GameInfoManager.h"
#include "library/GameItem.h"
#include "library/WebGameManager.h"

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
} // namespace tinyxml2

namespace ld {

// What the game library asks of other parts of the client. The process-wide library uses the
// real ones; tests hand in their own.
struct CLibraryHooks {
    // The version library's entry for a gid (empty entry when unknown).
    std::function<GameInfoItem(int gid)> gameInfo;
    // Starts the folder scan on a thread of its own and returns at once.
    std::function<void()> startFolderScan;
    // The signed-in user's auth code, empty when nobody is signed in.
    std::function<std::string()> authCode;
    // Service-table lookups (UserAddGame, UserDelGame, SGameInfoXml).
    std::function<std::string(const std::string& key)> service;
    // Walks the install folders for installed games on the calling thread and returns them
    // unrecorded. Used when every copy of the library file was unreadable.
    std::function<std::vector<GameItem>()> findInstalledGames;

    static CLibraryHooks Defaults();
};

// The game library: Games.dat, one GameItem per game, written through on every change. The lock
// covers the list and every access to the file; it is taken before the version library's lock,
// never after. Used from the UI thread, the folder scan, install completion and the play-time
// watchers.
class CGameInstallManager : public CbaseManager {
public:
    // The process-wide library, loaded from the service table's NewGDataPath on first use.
    // Code that tests run takes a library by pointer or reference instead (tests make their own
    // over a folder of their own).
    static CGameInstallManager& Instance();

    explicit CGameInstallManager(CLibraryHooks hooks = CLibraryHooks::Defaults());
    ~CGameInstallManager() override;

    bool LoadIntoMem(const std::string& path) override;
    // The library's own notices and those of the web-game store it loads.
    std::vector<CStoreNotice> TakeNotices() override;

    bool SetGame(const GameItem& item);
    GameItem GetGame(int gid);
    std::vector<GameItem> GetGames();
    bool DelGame(int gid);
    bool MoveGame(int from, int to);
    int NewLocalGid();
    bool CreateShortcut(int gid);

    // The web-game store's item when the library holds gid as a web game (type 4), else empty.
    WebGameItem GetWebGame(int gid);
    // Records a web game in the library (type 4) and in the web-game store.
    bool AddWebGame(const WebGameItem& item);

    // Start the request that adds the game to (removes it from) the signed-in user's game list.
    bool UserAddGame(int gid, const std::string& authcode);
    bool UserDelGame(int gid, const std::string& authcode);

    // Waits until the file removals and user-list requests started by this process have ended;
    // false when `timeoutMs` passed first. The command line waits before it exits.
    static bool WaitForBackgroundWork(int timeoutMs);

    CWebGameManager* WebGames() { return m_webGames.get(); }

protected:
    // Every copy of the library file was unreadable: the games still installed are found again
    // by the folder scan and recorded, so the library does not show empty while they are there.
    int RebuildLostRecords() override;

private:
    void RemoveDuplicates(tinyxml2::XMLDocument& doc, const std::string& path);
    void LoadElement(const tinyxml2::XMLElement* element);
    void CorrectTypes();
    bool UpdateElement(tinyxml2::XMLDocument& doc, const GameItem& item);
    bool AppendElement(tinyxml2::XMLDocument& doc, const GameItem& item);
    bool RewriteMovedRange(int lo, int hi);
    int NewLocalGidLocked() const;
    int IndexOfLocked(int gid) const;

    const CLibraryHooks m_hooks;
    std::mutex m_lock;
    std::vector<GameItem> m_games;               // guarded by m_lock
    std::unique_ptr<CWebGameManager> m_webGames; // created by LoadIntoMem, before any other use
};

// Starts moving a removed game's files to the trash on a thread of its own (the package folder of
// types 0 and 3, the folder of the game file of type 4). Used by DelGame; counted by
// WaitForBackgroundWork.
void StartGameFileRemoval(const GameItem& item);

// Replaces what DelGame runs to remove a game's files. The install subsystem installs its own
// removal, which also unregisters the controls the game's setup script registered; the library
// alone only moves the package folder to the trash. An empty function restores that. Call it at
// start-up, before the library is used.
void SetGameFileRemoval(std::function<void(const GameItem&)> removal);

// The folder a status-2 entry of Games.dat asks to remove, or empty text when there is none.
std::string PendingRemovalFolder(const GameItem& item);

// False for folders whose removal could never be meant: relative paths, paths with "..", the
// file system root, the home folder or any folder above it, and the client data folder.
bool IsRemovableGameFolder(const std::string& folder);

} // namespace ld
