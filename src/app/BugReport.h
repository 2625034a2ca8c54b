#pragma once

#include <string>

namespace ld {

// Bug reports: a crash record uploaded to the data service as a multipart form
// (m=upload, withinfo="v123-" + UserID, file=<the record>), POSTed to
// <data service origin> + "/interface/ldsoft/bugreport". The upload blocks, swallows every error
// and gives up after a short time, because it runs while a crashed client waits to end.

inline constexpr const char* kBugReportBoundary = "7C41D0E29B3A4F68A51E0D2C93B8F6A4";
inline constexpr const char* kBugReportPath = "/interface/ldsoft/bugreport";
inline constexpr const char* kCrashMessage = "发生不可恢复的错误，程序将自动终止!";

// Connect and whole-request limits of one upload.
inline constexpr long kBugReportConnectTimeoutMs = 3000;
inline constexpr long kBugReportTimeoutMs = 8000;

// The bytes sent before and after the file's contents.
struct BugReportBody {
    std::string head;
    std::string tail;
};

// Builds the body around a file named `fileName` (no folder) for the installation number
// `userIdText` (UTF-8; sent in GBK, empty when the installation has none).
BugReportBody BuildBugReportBody(const std::string& fileName, const std::string& userIdText);

// Uploads `dumpPath` to the process's data service with the configured UserID. True when the
// whole request went out; false when the file cannot be read or the transfer failed.
bool UploadBugReport(const std::string& dumpPath);

// As above against `origin` ("http://host:port") with an explicit UserID text.
bool UploadBugReport(const std::string& dumpPath, const std::string& origin, const std::string& userIdText,
                     long timeoutMs = kBugReportTimeoutMs);

// The crash reporter run by the crash handler (ldsoft --crash-report PATH): uploads the record,
// writes the crash message to stderr and returns 0.
int RunCrashReport(const std::string& dumpPath);

} // namespace ld
