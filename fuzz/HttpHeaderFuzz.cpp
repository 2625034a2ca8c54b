// Feeds arbitrary bytes to the response-header parser: whatever a server sends, parsing must
// not crash or read outside the text, and what it accepts must be a three-digit status and a
// non-negative content length, the two numbers the download engine sizes its work by.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "download/HttpRequest.h"

namespace {

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "httpheader_fuzz: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    std::string_view header(reinterpret_cast<const char*>(bytes), size);

    constexpr int64_t kBefore = 12345;
    ld::CHttpResponse response;
    response.contentLength = kBefore;
    if (ld::ParseResponseHeader(header, response)) {
        Check(header.size() >= 12, "accepted a header shorter than a status line");
        Check(response.status >= 0 && response.status <= 999, "status outside three digits");
        Check(response.contentLength >= 0, "negative content length");
        // The parse is a function of the text alone: a second parse agrees with the first.
        ld::CHttpResponse again;
        again.contentLength = kBefore;
        Check(ld::ParseResponseHeader(header, again), "second parse fails");
        Check(again.status == response.status && again.contentLength == response.contentLength, "second parse differs");
    } else {
        // A refused length is kept as text for the message; nothing else changes.
        Check(response.contentLength == kBefore && response.status == 0 &&
                  response.rangeState == ld::EContentRangeState::Absent,
              "a failed parse changed the record");
        Check(response.badLength.size() <= 40, "a refused length kept at full length");
    }

    // The same bytes as a URL: splitting must hold to what the request text needs.
    ld::CUrlParts parts;
    if (ld::SplitUrl(header, parts)) {
        Check(!parts.host.empty(), "empty host");
        Check(parts.port >= 1 && parts.port <= 65535, "port out of range");
        Check(!parts.object.empty() && parts.object[0] == '/', "object without its leading slash");
        for (char c : parts.object + parts.host)
            Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f && c != ' ', "control byte or blank in the URL");
    }
    return 0;
}
