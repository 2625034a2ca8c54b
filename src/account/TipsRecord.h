// Tips: short notices the platform pushes to the client, each a picture that opens a page when
// clicked. This file holds what the tips thread and the popup share without any thread or window:
// the record, the parsing of the web-game host's answers, the time values the schedule is kept
// in, and the record's trip to the main window inside a message.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/MessageTarget.h"

namespace ld {

// The main window's tips message: lParam 1 with a record in the text asks it to show the tip;
// lParam 0 with the popup's window id in wParam tells it that the popup has closed.
inline constexpr uint32_t kTipsMessage = 1150;
// What the tips thread posts to the current popup to close it: the window's close message.
inline constexpr uint32_t kTipsCloseMessage = 0x0010;

enum class ETipKind { kStart, kTimed };

// One fetched tip. The popup keeps a copy of the record it shows.
struct CTipRecord {
    std::string text;      // "ttext": kept, not shown
    std::string imageUrl;  // "timageurl": the picture
    std::string textLink;  // "ttextlink": kept, not used
    std::string imageLink; // "timagelink": opened when the picture is clicked
    std::string time;      // "ttime" of a timed tip: "Y-M-D h:m:s", local time
    int32_t showDelay = 0; // "tshowtime" of the start tip: seconds after the start
    int32_t id = 0;        // what it was fetched with and what a click reports; 0 is no tip
    int32_t imageKind = 1; // 2 for an animated picture, 1 for a static one

    bool operator==(const CTipRecord&) const = default;
};

// The ids the tips service offers: the start tip and the newest timed tip (0 when none).
struct CTipIds {
    int32_t start = 0;
    int32_t timed = 0;
};

// 2 when the first ".gif" (case-sensitive) ends the URL, else 1: a ".GIF" is shown as a static
// picture, and so is a URL that mentions ".gif" earlier.
int32_t TipImageKind(std::string_view imageUrl);

// A decimal number given as JSON text or number; 0 when missing or unreadable.
int32_t TipNumber(std::string_view text);

// The ids answer {"tipsid": "...", "ttipsid": "..."}. False when it is not a JSON object; a member
// that is missing or unreadable reads as 0.
bool ParseTipIds(std::string_view body, CTipIds* ids);

// The answer for one tip fetched with `id`. False when it is not a JSON object. The start tip
// takes its show delay from "tshowtime", a timed tip its time from "ttime".
bool ParseTip(std::string_view body, int32_t id, ETipKind kind, CTipRecord* record);

// Seconds since 2012-01-01 00:00:00 of a local date and time (Gregorian leap years). Years
// before 2012 count no days of their own.
int64_t TipTimeValue(int year, int month, int day, int hour, int minute, int second);
// A "ttime" text ("%d-%d-%d %d:%d:%d"); false when it does not hold all six numbers.
bool ParseTipTime(std::string_view text, int64_t* value);
// The current local time as a time value.
int64_t LocalTipTimeNow();

// The message that asks the main window to show `record`, and its reading.
CAppMessage TipShowMessage(const CTipRecord& record);
bool TipFromMessage(const CAppMessage& message, CTipRecord* record);

// The timed tips waiting for their time, in ascending time order; one record per time value (a
// later tip with the same time replaces the earlier one). The tips thread's own.
class CTipSchedule {
public:
    // How late, in seconds, an entry may still be shown: half the poll interval and the poll
    // interval again, both taken in the unit of the time values. Entries past it are never due
    // and stay where they are.
    static constexpr int64_t kDueWindow = 20000 / 2 + 20000;

    void Put(int64_t time, CTipRecord record);
    // The first entry in time order with time <= now <= time + kDueWindow, removed; none when no
    // entry is due.
    std::optional<CTipRecord> TakeDue(int64_t now);
    size_t Size() const { return m_entries.size(); }

private:
    std::map<int64_t, CTipRecord> m_entries;
};

} // namespace ld
