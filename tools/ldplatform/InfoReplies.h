#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "PackageBuilder.h"

namespace httplib {
class Server;
}

namespace ld {

// The replies the client keeps in its per-game info cache, and the signed-in user's play time:
//
//   content host "/api.php?mod=gameres&act=getlist&type=T&gid=N" (T: raiders, modifier, patch,
//       tool): an array of {id, title, url}; tools are the catalogue's tools made for the game,
//       whose ids are the tools' download ids
//   content host "/gameres/T/ID.html": the page a guide, trainer or patch row links to
//   user host "/api/ldclient/lsonlinec?rows=R&gid=N": the play-time ranking, R rows of
//       {uid, username, onlinec} with onlinec in seconds, longest first
//   user host "/api/ldclient/playingnow?rows=R&gid=N": up to R players playing the game now
//   user host "/api/ldclient/onlineactive?gid=N&authcode=C[&return=yes]": with return=yes the
//       user's {"totaltime", "times"} for the game; without, the acknowledgement of a report
//
// Everything is made up, deterministic per game (and per user for the play time), so a client
// shows the same page for a game at every start. Ids, names and texts are UTF-8.
class CInfoReplies {
public:
    struct CPlayer {
        int32_t uid = 0;
        std::string name;
    };
    // `games` is the catalogue; `players` are the accounts that rank before the made-up players;
    // `uidOfCode` gives the user signed in with an auth code (0 for none); `contentOrigin` gives
    // "http://127.0.0.1:PORT" of the content host for the rows' links.
    CInfoReplies(std::vector<CDemoGame> games, std::vector<CPlayer> players,
                 std::function<int32_t(const std::string& authcode)> uidOfCode,
                 std::function<std::string()> contentOrigin);

    // The reply bodies (UTF-8 JSON), public for tests of their content. A gid the catalogue does
    // not hold as a client or web game gets an empty array; a type outside the four, "[]".
    std::string ResourceList(const std::string& type, const std::string& gidText) const;
    std::string Ranking(const std::string& gidText, const std::string& rowsText) const;
    std::string PlayingNow(const std::string& gidText, const std::string& rowsText) const;
    std::string PlayTime(const std::string& authcode, const std::string& gidText, bool withTotals) const;
    // The page of one resource row; empty for a row that does not exist.
    std::string ResourcePage(const std::string& type, const std::string& idText) const;

    // The content host's list request ("act=getlist"); ContentService forwards it here.
    void RegisterContent(httplib::Server& server);
    void RegisterUser(httplib::Server& server);

private:
    struct CRow {
        uint32_t id = 0;
        std::string title;
    };
    const CDemoGame* GameOf(const std::string& gidText) const;
    std::vector<CRow> Rows(const CDemoGame& game, const std::string& type) const;
    std::vector<CPlayer> PlayersOf(uint32_t gid) const;

    const std::vector<CDemoGame> m_games;
    const std::vector<CPlayer> m_players;
    const std::function<int32_t(const std::string&)> m_uidOfCode;
    const std::function<std::string()> m_contentOrigin;
};

} // namespace ld
