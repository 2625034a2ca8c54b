// A games core for page tests: answers from the test's own data (or the test's own game library,
// when one is given) and records every command as one line, so a page runs without the engine
// and without any process-wide object. Reinstallations only record their event poster; the test
// posts the events itself.
//
// Thread: the test's UI thread, like the pages.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "library/GameInstallManager.h"
#include "session/GamesCore.h"

namespace ld::test {

// Every command passes through Record, which always returns true, so commands that return its
// value report success whatever the data holds. Queries for unknown ids answer the empty default
// of their map.
class CFakeGamesCore : public IGamesCore {
public:
    // ---- answers ----
    // The library: `library` when set, else `games` in order.
    CGameInstallManager* library = nullptr;
    std::vector<GameItem> games;
    std::map<uint32_t, WebGameItem> webGames;
    std::map<uint32_t, std::string> catalogue;
    std::map<uint32_t, std::vector<ToolItem>> tools;
    std::map<uint32_t, std::vector<RaiderItem>> guides;
    std::map<uint32_t, std::string> logos;
    std::map<uint32_t, std::string> backgrounds;
    std::set<uint32_t> packages; // games whose package is on disk
    // Left empty, ReadInfo answers an empty string and FetchPlayTime answers false.
    std::function<std::string(int kind, uint32_t gid)> readInfo;
    std::function<bool(uint32_t gid, std::string* body)> playTime;
    SSignInState signIn;
    std::string searchBase = "http://content.test/gzsearch.php?q=";
    std::string helpUrl = "http://portal.test/help.html";
    std::string bindUrl = "http://user.test/connect/bind/request/mbloga.html";
    std::string communityOrigin = "http://community.test";
    // RemoveGameInfo returns this unchanged, so a test sets it before the call to choose the
    // outcome.
    ETrashResult trashResult = ETrashResult::kTrashed;
    CAddGameResult addResult;
    // When false, StartReinstall still records the call but refuses it.
    bool reinstallStarts = true;

    // ---- what was asked ----
    std::vector<std::string> calls;
    // Counted on each Logo call, even for ids without a logo, so a test can check how often a page
    // looked a logo up.
    std::map<uint32_t, int> logoLookups;
    // Games passed to StartInfoRefresh, in call order, with repeats kept.
    std::vector<uint32_t> refreshed;
    std::map<uint32_t, CReplyPoster> reinstalls; // running ones, by game
    // Holds the poster from the latest CheckSignIn; the test calls it to deliver a reply.
    CReplyPoster signInReply;

    std::vector<GameItem> Games() override { return library ? library->GetGames() : games; }
    GameItem Game(uint32_t gid) override {
        // The library is indexed by the game id cast to int. Without a library, an id not in games
        // gives a default GameItem.
        if (library) return library->GetGame(static_cast<int>(gid));
        const auto it = std::find_if(games.begin(), games.end(),
                                     [gid](const GameItem& g) { return static_cast<uint32_t>(g.gid) == gid; });
        return it == games.end() ? GameItem{} : *it;
    }
    WebGameItem WebGame(uint32_t gid) override { return Find(webGames, gid); }
    std::string CatalogueName(uint32_t gid) override { return Find(catalogue, gid); }
    bool MoveGame(int from, int to) override {
        Record("move " + std::to_string(from) + " " + std::to_string(to));
        // Recorded even without a library. In that case the move always fails, since games is
        // never reordered here.
        return library && library->MoveGame(from, to);
    }
    bool DeleteGame(uint32_t gid) override {
        Record("delete " + std::to_string(gid));
        if (library) return library->DelGame(static_cast<int>(gid));
        // Without a library, success means some game with that id was actually removed; a second
        // delete of the same id returns false.
        const auto before = games.size();
        std::erase_if(games, [gid](const GameItem& g) { return static_cast<uint32_t>(g.gid) == gid; });
        return games.size() != before;
    }
    ETrashResult RemoveGameInfo(uint32_t gid) override {
        Record("trash info " + std::to_string(gid));
        return trashResult;
    }
    CAddGameResult AddLocalGame(const std::string& name, const std::string& path) override {
        Record("add " + name + " " + path);
        return addResult;
    }
    bool RunGame(uint32_t gid) override { return Record("run " + std::to_string(gid)); }
    bool CreateShortcut(uint32_t gid) override { return Record("shortcut " + std::to_string(gid)); }
    bool HasPackage(uint32_t gid) override { return packages.count(gid) > 0; }
    bool DeletePackage(uint32_t gid) override { return Record("delete package " + std::to_string(gid)); }

    std::vector<ToolItem> Tools(uint32_t gid) override { return Find(tools, gid); }
    bool RunTool(int toolid) override { return Record("run tool " + std::to_string(toolid)); }
    std::vector<RaiderItem> Guides(uint32_t gid) override { return Find(guides, gid); }
    bool AddGuide(int guideId, int gameId, const std::string& title, const std::string& url) override {
        RaiderItem item;
        item.gid = guideId;
        item.gameid = gameId;
        item.name = title;
        item.url = url;
        // Files the guide under its game, so a later Guides call for that game returns it after
        // any preset guides.
        guides[static_cast<uint32_t>(gameId)].push_back(item);
        return true;
    }

    std::string Logo(uint32_t gid) override {
        ++logoLookups[gid];
        return Find(logos, gid);
    }
    std::string Background(uint32_t gid) override { return Find(backgrounds, gid); }
    void StartInfoRefresh(uint32_t gid) override { refreshed.push_back(gid); }
    std::string ReadInfo(int kind, uint32_t gid) override { return readInfo ? readInfo(kind, gid) : std::string(); }
    bool FetchPlayTime(uint32_t gid, std::string* body) override { return playTime && playTime(gid, body); }

    void CheckSignIn(CReplyPoster reply) override {
        Record("check sign-in");
        signInReply = std::move(reply);
    }
    SSignInState ApplySignInReply(const CUserReply&) override {
        Record("apply check");
        return signIn;
    }
    void ShareGame(uint32_t gid) override { Record("share " + std::to_string(gid)); }

    std::string GuideSearchBase() override { return searchBase; }
    std::string HelpUrl() override { return helpUrl; }
    std::string MicroblogBindUrl() override { return bindUrl; }
    std::string CommunityOrigin() override { return communityOrigin; }
    bool ShellOpen(const std::string& target) override { return Record("open " + target); }

    bool StartReinstall(uint32_t gid, CReplyPoster events) override {
        Record("reinstall " + std::to_string(gid));
        // Refuses when reinstallStarts is false or the game already has a running reinstallation.
        // The call is recorded either way, so calls also lists refused attempts.
        if (!reinstallStarts || reinstalls.count(gid) > 0) return false;
        reinstalls[gid] = std::move(events);
        return true;
    }
    void CancelReinstall(uint32_t gid) override {
        Record("cancel reinstall " + std::to_string(gid));
        // Erasing a game that has no reinstallation does nothing. After a cancel,
        // PostReinstallEvent drops that game's events.
        reinstalls.erase(gid);
    }
    // Sends a reinstallation event as the core would, and forgets a finished one.
    void PostReinstallEvent(uint32_t gid, uint32_t message, int64_t value) {
        // Only a running reinstallation gets events.
        const auto it = reinstalls.find(gid);
        if (it == reinstalls.end()) return;
        // Copied before the entry may be erased, so the call below never uses a poster destroyed
        // with the map entry.
        const CReplyPoster post = it->second;
        // Any message other than progress ends the run, which lets StartReinstall accept the same
        // game again afterwards.
        if (message != kMsgReinstallProgress) reinstalls.erase(it);
        // The game id rides in the message's second field and the value in the third, with an
        // empty path.
        post(CAppMessage{message, gid, value, {}});
    }

    // Pictures are never fitted here; the fitter is ignored.
    void SetPictureFitter(PictureFitter) override {}

private:
    bool Record(std::string line) {
        calls.push_back(std::move(line));
        return true;
    }
    // Answers a value-initialised entry (empty string, empty vector or default item) for an absent
    // id. Unlike operator[], it leaves the map unchanged, which keeps these queries usable on
    // const lookups.
    template <typename Map> static typename Map::mapped_type Find(const Map& map, uint32_t gid) {
        const auto it = map.find(gid);
        return it == map.end() ? typename Map::mapped_type{} : it->second;
    }
};

} // namespace ld::test
