/*
 * Reads tip answers from the tips service's JSON, turns "ttime" texts and the local clock into
 * seconds counted from 2012, and carries a record to the main window as a JSON array inside an app
 * message. TipShowMessage writes the eight record fields in a fixed order, and TipFromMessage
 * checks that order. ParseTipTime and LocalTipTimeNow both go through TipTimeValue, so the times
 * stored in CTipSchedule and the "now" compared against them share one scale.
 */
#include "account/TipsRecord.h"

#include <json/json.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace ld {
namespace {

bool ParseObject(std::string_view body, Json::Value* root) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    // A body that is not JSON and a root that is not an object both give false; the error text is
    // dropped.
    return reader->parse(body.data(), body.data() + body.size(), root, &errors) && root->isObject();
}

// A member as text: the service sends numbers either way, and every member is read as text.
std::string TextOf(const Json::Value& root, const char* name) {
    const Json::Value& value = root[name];
    if (value.isString()) return value.asString();
    if (value.isIntegral()) return std::to_string(value.asLargestInt());
    // A fractional number is cut toward zero by the cast, so 3.9 becomes "3".
    if (value.isDouble()) return std::to_string(static_cast<long long>(value.asDouble()));
    return {};
}

bool IsLeap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr int kEpochYear = 2012;
constexpr int kRecordFields = 8;

} // namespace

int32_t TipImageKind(std::string_view imageUrl) {
    const size_t at = imageUrl.find(".gif");
    // Example: "a.gif" finds ".gif" at 1, and 1 + 4 equals the size 5, so the result is 2;
    // "a.gif?x" gives 1.
    return at != std::string_view::npos && at + 4 == imageUrl.size() ? 2 : 1;
}

int32_t TipNumber(std::string_view text) {
    const std::string copy(text);
    // strtol reads only the leading digits, so "12abc" gives 12 and "" gives 0; a value beyond 32
    // bits is narrowed by the cast.
    return static_cast<int32_t>(std::strtol(copy.c_str(), nullptr, 10));
}

bool ParseTipIds(std::string_view body, CTipIds* ids) {
    Json::Value root;
    if (!ParseObject(body, &root)) return false;
    ids->start = TipNumber(TextOf(root, "tipsid"));
    ids->timed = TipNumber(TextOf(root, "ttipsid"));
    return true;
}

bool ParseTip(std::string_view body, int32_t id, ETipKind kind, CTipRecord* record) {
    Json::Value root;
    if (!ParseObject(body, &root)) return false;
    // The record is filled in a local and moved in only after the body parsed, so a rejected body
    // leaves *record unchanged.
    CTipRecord read;
    read.imageUrl = TextOf(root, "timageurl");
    read.text = TextOf(root, "ttext");
    read.textLink = TextOf(root, "ttextlink");
    read.imageLink = TextOf(root, "timagelink");
    read.id = id;
    // A start tip leaves time empty, and a timed tip keeps showDelay 0.
    if (kind == ETipKind::kStart)
        read.showDelay = TipNumber(TextOf(root, "tshowtime"));
    else
        read.time = TextOf(root, "ttime");
    read.imageKind = TipImageKind(read.imageUrl);
    *record = std::move(read);
    return true;
}

int64_t TipTimeValue(int year, int month, int day, int hour, int minute, int second) {
    static constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int64_t days = 0;
    for (int y = kEpochYear; y < year; ++y)
        days += IsLeap(y) ? 366 : 365;
    // The m <= 12 bound keeps the table index in range when month is above 12. Example: 2013-03-02
    // 10:00:00 counts 366 + 31 + 28 + 1 = 426 days, giving 426 * 86400 + 36000 = 36842400.
    for (int m = 1; m < month && m <= 12; ++m)
        days += kMonthDays[m - 1] + (m == 2 && IsLeap(year) ? 1 : 0);
    days += day - 1;
    return days * 86400 + static_cast<int64_t>(hour) * 3600 + static_cast<int64_t>(minute) * 60 + second;
}

bool ParseTipTime(std::string_view text, int64_t* value) {
    const std::string copy(text);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // sscanf returns how many fields it matched; with fewer than six, *value is not written. The
    // numbers are not range-checked.
    if (std::sscanf(copy.c_str(), "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second) != 6) return false;
    *value = TipTimeValue(year, month, day, hour, minute, second);
    return true;
}

int64_t LocalTipTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0, hence the adjustments.
    return TipTimeValue(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                        local.tm_sec);
}

CAppMessage TipShowMessage(const CTipRecord& record) {
    // Five strings, then three integers, at the positions TipFromMessage reads.
    Json::Value root(Json::arrayValue);
    root.append(record.text);
    root.append(record.imageUrl);
    root.append(record.textLink);
    root.append(record.imageLink);
    root.append(record.time);
    root.append(record.showDelay);
    root.append(record.id);
    root.append(record.imageKind);
    Json::StreamWriterBuilder writer;
    // An empty indentation gives compact single-line text.
    writer["indentation"] = "";
    return {kTipsMessage, record.id, 1, Json::writeString(writer, root)};
}

bool TipFromMessage(const CAppMessage& message, CTipRecord* record) {
    if (message.message != kTipsMessage || message.lParam != 1) return false;
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    const std::string& text = message.text;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isArray() ||
        root.size() != kRecordFields)
        return false;
    // All eight types are checked before any field is written, so a rejected message leaves
    // *record unchanged.
    for (Json::ArrayIndex i = 0; i < 5; ++i)
        if (!root[i].isString()) return false;
    for (Json::ArrayIndex i = 5; i < kRecordFields; ++i)
        if (!root[i].isInt()) return false;
    record->text = root[0].asString();
    record->imageUrl = root[1].asString();
    record->textLink = root[2].asString();
    record->imageLink = root[3].asString();
    record->time = root[4].asString();
    record->showDelay = root[5].asInt();
    record->id = root[6].asInt();
    record->imageKind = root[7].asInt();
    return true;
}

void CTipSchedule::Put(int64_t time, CTipRecord record) {
    m_entries[time] = std::move(record);
}

std::optional<CTipRecord> CTipSchedule::TakeDue(int64_t now) {
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        // With kDueWindow 30000, an entry at 100 is due for now 100 through 30100. Earlier entries
        // already past their window are stepped over and kept.
        if (it->first <= now && now <= it->first + kDueWindow) {
            CTipRecord record = std::move(it->second);
            m_entries.erase(it);
            return record;
        }
    }
    return std::nullopt;
}

} // namespace ld
