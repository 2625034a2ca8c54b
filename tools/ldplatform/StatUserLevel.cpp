/*
 * Keeps each account's experience in one map under one mutex, seeding an account the first time it
 * is asked for from its starting level, and turns that experience into the JSON answers of the
 * experience report and the level request. AddExperience adds a fixed gain, appends a line to the
 * activity log and then answers; LevelReply derives level, percent and rank from the same map.
 * ThresholdOf sets every level boundary, and LevelOf and PercentOf both measure against it.
 */
#include "StatUserLevel.h"

#include <json/json.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "UserService.h"
#include "platform/Paths.h"

namespace ld {
namespace {

// Writes the JSON on a single line, with no indentation.
std::string Compact(const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, value);
}

} // namespace

CStatUserLevels::CStatUserLevels(std::string stateDir) : m_stateDir(WithTrailingSlash(std::move(stateDir))) {}

int CStatUserLevels::ThresholdOf(int level) {
    return 25 * level * (level + 1);
}

// Walks up the thresholds: for 160, ThresholdOf(1)=50 and ThresholdOf(2)=150 are reached but
// ThresholdOf(3)=300 is not, so the level is 2. The walk stops at kMaxLevel, so 24800 and anything
// above it give 31.
int CStatUserLevels::LevelOf(int experience) {
    int level = 0;
    while (level < kMaxLevel && experience >= ThresholdOf(level + 1))
        ++level;
    return level;
}

int CStatUserLevels::PercentOf(int experience) {
    const int level = LevelOf(experience);
    // The top level has no next threshold to measure against, so its bar reads 99.
    if (level >= kMaxLevel) return 99;
    const int start = ThresholdOf(level), span = ThresholdOf(level + 1) - start;
    // For 160: level 2 starts at 150 and spans 300-150=150, so (10*100)/150 gives 6.
    return std::min(99, (experience - start) * 100 / span);
}

int CStatUserLevels::StartLevelOf(int32_t uid) {
    // The demo accounts: a new player, a veteran and one in between.
    switch (uid) {
    case 1001:
        return 2;
    case 1002:
        return 12;
    case 1003:
        return 6;
    }
    return 1;
}

int CStatUserLevels::ExperienceLocked(const CUserAccount& account) {
    auto it = m_experience.find(account.uid);
    if (it != m_experience.end()) return it->second;
    // The clamp keeps the start below kMaxLevel, so level+1 always has a threshold.
    const int level = std::clamp(StartLevelOf(account.uid), 0, kMaxLevel - 1);
    // A little way into the level, different for every account.
    const int span = ThresholdOf(level + 1) - ThresholdOf(level);
    // For a positive uid, uid*37%100 lies in 0..99, so the offset is under half the span. For uid
    // 1001 at level 2: 37037%100=37, span 150, 37*150/200=27, start 177.
    const int start = ThresholdOf(level) + (account.uid * 37 % 100) * span / 200;
    // Stored, so later calls and the rank comparison see the same value.
    m_experience[account.uid] = start;
    return start;
}

std::string CStatUserLevels::AddExperience(const CUserAccount& account, const std::string& type) {
    Json::Value reply(Json::objectValue);
    // Any other type is answered with result 0, without the lock and without a log line.
    const int gain = type == "soft" ? kSoftExperience : type == "game" ? kGameExperience : 0;
    if (gain == 0) {
        reply["result"] = 0;
        return Compact(reply);
    }
    std::lock_guard guard(m_lock);
    const int experience = ExperienceLocked(account) + gain;
    m_experience[account.uid] = experience;
    // Opened in append mode on every report. A failed write is only reported on stderr; the
    // experience still counts and the answer is still result 1.
    std::ofstream log(m_stateDir + kActivityLog, std::ios::app);
    log << "uid=" << account.uid << " type=" << type << " experience=" << experience << "\n";
    log.flush();
    if (!log)
        std::fprintf(stderr, "ldplatform: cannot write %s%s: %s\n", m_stateDir.c_str(), kActivityLog,
                     std::strerror(errno));
    reply["result"] = 1;
    reply["empiric"] = experience;
    return Compact(reply);
}

std::string CStatUserLevels::LevelReply(const CUserAccount& account, const std::vector<CUserAccount>& all) {
    std::lock_guard guard(m_lock);
    const int experience = ExperienceLocked(account);
    int rank = 1;
    for (const CUserAccount& other : all)
        if (other.uid != account.uid && ExperienceLocked(other) > experience) ++rank;
    Json::Value reply(Json::objectValue);
    reply["lv"] = std::to_string(LevelOf(experience));
    reply["per"] = std::to_string(PercentOf(experience));
    reply["empiric"] = std::to_string(experience);
    reply["order"] = std::to_string(rank);
    return Compact(reply);
}

} // namespace ld
