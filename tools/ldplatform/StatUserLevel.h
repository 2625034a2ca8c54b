#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ld {

struct CUserAccount;

// Experience and levels of the user service's accounts, earned by the client's online-time and
// play-time reports ("/api/ldclient/addUserEmp?type=soft|game&authcode=") and read back with the
// level request ("/api/ldclient/getUserRankPer?authcode="). An account starts a little way into
// its starting level (StartLevelOf), so the demo accounts show different badges and bars.
// Every accepted report is one line of <state>/user-activity.log ("uid=1001 type=soft
// experience=57"), written before the answer, for tests and for whoever watches the platform.
// Experience lives in memory only. Any thread.
class CStatUserLevels {
public:
    static constexpr int kMaxLevel = 31;
    static constexpr int kSoftExperience = 5;  // one online-time report
    static constexpr int kGameExperience = 20; // one report of ten minutes of play
    static constexpr const char* kActivityLog = "user-activity.log";

    explicit CStatUserLevels(std::string stateDir);

    // The experience at which `level` begins: 25 x level x (level + 1), so level 1 needs 50, level
    // 2 150, level 10 2750 and level 31 24800.
    static int ThresholdOf(int level);
    static int LevelOf(int experience);
    // Progress from the start of the level to the next one, 0 to 99.
    static int PercentOf(int experience);
    // Where an account starts: the demo accounts 1001, 1002 and 1003 at levels 2, 12 and 6, any
    // other account at level 1.
    static int StartLevelOf(int32_t uid);

    // The answer to a report: {"result":1,"empiric":N} for "soft" and "game", {"result":0} for
    // any other type.
    std::string AddExperience(const CUserAccount& account, const std::string& type);
    // The answer to the level request: "lv", "per", "empiric" and "order" as strings; the rank
    // counts the accounts of `all` that have more experience.
    std::string LevelReply(const CUserAccount& account, const std::vector<CUserAccount>& all);

private:
    int ExperienceLocked(const CUserAccount& account);

    const std::string m_stateDir;
    std::mutex m_lock;
    std::map<int32_t, int> m_experience; // guarded by m_lock
};

} // namespace ld
