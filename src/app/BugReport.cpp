#include "app/BugReport.h"
#include "app/PlatformServices.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "app/Config.h"
#include "app/ServiceTable.h"
#include "platform/FileUtil.h"
#include "platform/TextCodec.h"

namespace ld {
namespace {

constexpr size_t kFileReadSize = 4096;
constexpr const char* kUserAgent = "LDClient";

// Streams head, file and tail to libcurl. The file is read in 4096-byte pieces and never
// beyond the length announced in Content-Length, so the request always matches its header.
struct CBodyReader {
    std::string_view head;
    std::string_view tail;
    int fd = -1;
    long long fileLeft = 0;
    size_t headDone = 0;
    size_t tailDone = 0;
    char buffer[kFileReadSize];
    size_t bufferHave = 0;
    size_t bufferDone = 0;
    bool failed = false;
    long long produced = 0; // bytes handed to libcurl so far

    size_t CopyFrom(std::string_view part, size_t& done, char* out, size_t room) {
        size_t n = std::min(room, part.size() - done);
        std::memcpy(out, part.data() + done, n);
        done += n;
        return n;
    }

    bool RefillFromFile() {
        size_t want = static_cast<size_t>(std::min<long long>(kFileReadSize, fileLeft));
        ssize_t n;
        do {
            n = read(fd, buffer, want);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return false; // The file shrank or failed: the transfer is abandoned.
        bufferHave = static_cast<size_t>(n);
        bufferDone = 0;
        fileLeft -= n;
        return true;
    }

    size_t Read(char* out, size_t room) {
        size_t n = Next(out, room);
        if (n != CURL_READFUNC_ABORT) produced += static_cast<long long>(n);
        return n;
    }

    size_t Next(char* out, size_t room) {
        if (headDone < head.size()) return CopyFrom(head, headDone, out, room);
        if (bufferDone == bufferHave && fileLeft > 0 && !RefillFromFile()) {
            failed = true;
            return CURL_READFUNC_ABORT;
        }
        if (bufferDone < bufferHave) {
            size_t n = std::min(room, bufferHave - bufferDone);
            std::memcpy(out, buffer + bufferDone, n);
            bufferDone += n;
            return n;
        }
        if (tailDone < tail.size()) return CopyFrom(tail, tailDone, out, room);
        return 0;
    }
};

size_t ReadBody(char* out, size_t size, size_t count, void* user) {
    return static_cast<CBodyReader*>(user)->Read(out, size * count);
}

size_t DiscardReply(char*, size_t size, size_t count, void*) {
    return size * count;
}

bool IsDecimal(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool Post(const std::string& url, CBodyReader& reader, long long total, long timeoutMs) {
    InitHttpLibrary();
    CURL* curl = curl_easy_init();
    if (!curl) return false;
    std::string contentType = std::string("Content-Type: multipart/form-data; boundary=") + kBugReportBoundary;
    curl_slist* headers = curl_slist_append(nullptr, contentType.c_str());
    // The body goes out at once; waiting for "100 Continue" would only cost time.
    headers = curl_slist_append(headers, "Expect:");

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(total));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadBody);
    curl_easy_setopt(curl, CURLOPT_READDATA, &reader);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DiscardReply);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, std::min(kBugReportConnectTimeoutMs, timeoutMs));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    CURLcode result = curl_easy_perform(curl);

    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // The reply carries nothing we use: a server that took the whole body and then kept silent
    // until the time limit has still received the report.
    return result == CURLE_OK || (result == CURLE_OPERATION_TIMEDOUT && !reader.failed && reader.produced == total);
}

} // namespace

BugReportBody BuildBugReportBody(const std::string& fileName, const std::string& userIdText) {
    const std::string boundary = kBugReportBoundary;
    BugReportBody body;
    body.head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"m\"\r\n\r\nupload\r\n--" + boundary;
    body.head += "\r\nContent-Disposition: form-data; name=\"withinfo\"\r\n\r\n";
    body.head += "v123";
    body.head += "-";
    body.head += Utf8ToGbk(userIdText);
    body.head += "\r\n--" + boundary;
    body.head += "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + Utf8ToGbk(fileName) + "\"";
    body.head += "\r\nContent-Type: image/jpg\r\n\r\n";
    body.tail = "\r\n--" + boundary + "--\r\n";
    return body;
}

bool UploadBugReport(const std::string& dumpPath, const std::string& origin, const std::string& userIdText,
                     long timeoutMs) {
    int fd = open(dumpPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    BugReportBody body = BuildBugReportBody(BaseName(dumpPath), userIdText);
    CBodyReader reader;
    reader.head = body.head;
    reader.tail = body.tail;
    reader.fd = fd;
    reader.fileLeft = st.st_size;
    long long total = static_cast<long long>(body.head.size() + body.tail.size()) + st.st_size;
    bool sent = Post(origin + kBugReportPath, reader, total, timeoutMs);
    close(fd);
    return sent;
}

bool UploadBugReport(const std::string& dumpPath) {
    // UserID is the decimal number the statistics server assigned. Anything else in the file is
    // left out rather than copied into the form, where a stray line break would break the body.
    std::string userId = CConfig::Instance().Get("UserID");
    if (!IsDecimal(userId)) userId.clear();
    return UploadBugReport(dumpPath, CServiceTable::Instance().DataServiceOrigin(), userId);
}

int RunCrashReport(const std::string& dumpPath) {
    UploadBugReport(dumpPath);
    std::cerr << kCrashMessage << std::endl;
    return 0;
}

} // namespace ld
