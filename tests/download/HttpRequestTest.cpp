/*
 * Table-driven checks of the plain HTTP/1.1 helpers the downloader builds on: request text with an
 * optional Range line, names of methods and error codes, parsing of a response's status line,
 * Content-Length and Content-Range, splitting of http URLs, host resolution and socket error text.
 * Each row feeds one helper and compares the result field by field. Most parse tables prefill the
 * output record with a marker value, so they can also show that a refused input leaves the record
 * as it was.
 */
#include "download/HttpRequest.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace ld {
namespace {

// A literal with its embedded zero bytes.
template <size_t N> std::string Bytes(const char (&text)[N]) {
    // N counts the literal's terminating zero, so N - 1 drops only that byte. Building from
    // pointer and length keeps the embedded zeros that a plain const char* constructor would stop
    // at: Bytes("a\0b") has N of 4 and gives a three-byte string.
    return std::string(text, N - 1);
}

TEST(HttpRequestTest, RequestTextAndRangeLines) {
    // A start and end of 0 and 0 produce no Range line. A later start with an end of 0 or -1 asks
    // for everything from the start on, and a positive end gives a closed range. The 5000000000
    // start needs more than 32 bits, so it shows the offset is written as a 64-bit number.
    struct Case {
        EHttpMethod method;
        int64_t start, end;
        std::string rangeLine;
    } cases[] = {
        {EHttpMethod::Get, 0, 0, ""},
        {EHttpMethod::Get, 1048576, 0, "Range: bytes=1048576-\r\n"},
        {EHttpMethod::Get, 0, 1023, "Range: bytes=0-1023\r\n"},
        {EHttpMethod::Get, 5000000000, -1, "Range: bytes=5000000000-\r\n"},
        {EHttpMethod::Get, 4096, 8191, "Range: bytes=4096-8191\r\n"},
        {EHttpMethod::Head, 0, 0, ""},
    };
    for (const Case& c : cases) {
        CHttpRequest request;
        request.method = c.method;
        request.object = "/pkg/game.rar?x=1";
        request.host = "dl.example.com";
        request.rangeStart = c.start;
        request.rangeEnd = c.end;
        // The whole text is compared, so the header order, the fixed Accept and User-Agent lines
        // and the blank line that ends the header are all part of what is checked.
        std::string expected = std::string(HttpMethodName(c.method)) +
                               " /pkg/game.rar?x=1 HTTP/1.1\r\nAccept: */*\r\nUser-Agent: LDSoft\r\n"
                               "Host: dl.example.com\r\n" +
                               c.rangeLine + "\r\n";
        EXPECT_EQ(request.Text(), expected) << c.start << "-" << c.end;
    }
}

TEST(HttpRequestTest, NamesOfMethodsAndErrors) {
    const char* methods[] = {"HEAD", "GET", "POST", "OPTIONS", "TRACE", "PUT", "DELETE", "CONNECT"};
    for (int i = 0; i < 8; ++i)
        EXPECT_STREQ(HttpMethodName(static_cast<EHttpMethod>(i)), methods[i]);
    const char* errors[] = {"None", "URL", "Socket", "IP", "Connect", "Send", "Response", "Status", "Recv", "Write"};
    for (int i = 0; i < 10; ++i)
        EXPECT_STREQ(HttpErrorName(i), errors[i]);
    // kHttpComplete is none of the ten named codes and, like -1, gets an empty string rather than
    // a null pointer, which EXPECT_STREQ would not take as equal to "".
    EXPECT_STREQ(HttpErrorName(kHttpComplete), "");
    EXPECT_STREQ(HttpErrorName(-1), "");
}

TEST(HttpRequestTest, ParseResponseHeader) {
    constexpr int64_t kBefore = 77; // what the record held before the parse
    // The status line alone is enough, but it needs a full three-digit code. Content-Length counts
    // only in that exact spelling followed by ": "; other cases, a missing space or a longer name
    // are ignored without failing. A value may end in a space or end the text, but a sign,
    // trailing letters, no digits or anything above INT64_MAX refuses the whole header. A zero
    // byte ends the text: inside the code it refuses, and after the status line it hides
    // Content-Length.
    struct Case {
        std::string header;
        bool ok;
        int status;
        int64_t length;
    } cases[] = {
        {"HTTP/1.1 20", false, 0, kBefore},
        {"", false, 0, kBefore},
        {"HTTP/1.1 200", true, 200, kBefore},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2500\r\n\r\n", true, 200, 2500},
        {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/10\r\nContent-Length: 10\r\n\r\n", true, 206, 10},
        {"HTTP/1.0 404 Not Found\r\n\r\n", true, 404, kBefore},
        {"HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\n", true, 200, kBefore},
        {"HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 5\r\n\r\n", true, 200, kBefore},
        {"HTTP/1.1 200 OK\r\nContent-Length:5\r\n\r\n", true, 200, kBefore},
        {"HTTP/1.1 200 OK\r\nX-Content-Length: 5\r\n\r\n", true, 200, kBefore},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true, 200, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\n", true, 200, INT64_MAX},
        {"HTTP/1.1 200 OK\r\nContent-Length: 7 \r\n\r\n", true, 200, 7},
        {"HTTP/1.1 200 OK\r\nContent-Length: 12", true, 200, 12},
        {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", false, 0, kBefore},
        {"HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n", false, 0, kBefore},
        {"HTTP/1.1 200 OK\r\nContent-Length: \r\n\r\n", false, 0, kBefore},
        {"HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775808\r\n\r\n", false, 0, kBefore},
        {"garbage garbage garbage\r\n\r\n", false, 0, kBefore},
        {"HTTP/1.1 2x0 OK\r\n\r\n", false, 0, kBefore},
        {Bytes("HTTP/1.1 2\0"
               "00 OK\r\n\r\n"),
         false, 0, kBefore},
        {Bytes("HTTP/1.1 200 OK\0\r\nContent-Length: 5\r\n\r\n"), true, 200, kBefore},
    };
    for (const Case& c : cases) {
        CHttpResponse response;
        response.contentLength = kBefore;
        EXPECT_EQ(ParseResponseHeader(c.header, response), c.ok) << c.header;
        if (c.ok) {
            EXPECT_EQ(response.status, c.status) << c.header;
        }
        // The length is compared in every row, so a refused header must leave it at kBefore.
        EXPECT_EQ(response.contentLength, c.length) << c.header;
    }
}

// A server's Content-Range decides where its bytes are written, so the parser must take only
// what the header grammar allows and never wrap a number.
TEST(HttpRequestTest, ParseContentRange) {
    struct Case {
        std::string value;
        bool ok;
        int64_t first, last, total;
    } cases[] = {
        {"bytes 0-9/10", true, 0, 9, 10},
        {"bytes 1048576-2097151/4194304", true, 1048576, 2097151, 4194304},
        {"BYTES  5-5/6 ", true, 5, 5, 6},
        {" bytes 0-0/1", true, 0, 0, 1},
        {"bytes 0-99/*", true, 0, 99, -1},
        {"bytes */4194304", true, -1, -1, 4194304},
        {"bytes 9223372036854775806-9223372036854775806/9223372036854775807", true, 9223372036854775806,
         9223372036854775806, INT64_MAX},
        {"bytes */*", false, 0, 0, 0},
        {"bytes 0-9/9", false, 0, 0, 0},   // the last byte past the total
        {"bytes 9-0/10", false, 0, 0, 0},  // backwards
        {"bytes 0-9/10x", false, 0, 0, 0}, // trailing text
        {"bytes 0-9", false, 0, 0, 0},
        {"bytes -1-9/10", false, 0, 0, 0},
        {"bytes 0--9/10", false, 0, 0, 0},
        {"bytes0-9/10", false, 0, 0, 0},
        {"items 0-9/10", false, 0, 0, 0},
        {"bytes 0-9/18446744073709551616", false, 0, 0, 0},
        {"bytes 0-99999999999999999999/10", false, 0, 0, 0},
        {"bytes 99999999999999999999-1/10", false, 0, 0, 0},
        {"bytes +1-9/10", false, 0, 0, 0},
        {"", false, 0, 0, 0},
        {"bytes", false, 0, 0, 0},
        {"bytes 1-2/", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // -7 is a value no row expects, so an untouched record stays visible after a refusal.
        CContentRange range{-7, -7, -7};
        EXPECT_EQ(ParseContentRange(c.value, range), c.ok) << c.value;
        if (c.ok) {
            EXPECT_EQ(range.first, c.first) << c.value;
            EXPECT_EQ(range.last, c.last) << c.value;
            EXPECT_EQ(range.total, c.total) << c.value;
        } else {
            EXPECT_EQ(range.first, -7) << "a refused value changed the record: " << c.value;
        }
    }
}

// What the header parser makes of Content-Range lines, and what it keeps of a refused length so
// that the user can be told what the server announced.
TEST(HttpRequestTest, ParseResponseHeaderRangeAndRefusedLength) {
    // Unlike Content-Length, Content-Range is found in any case ("content-range" is Valid). A
    // present value that is empty or refused marks the range Garbled without refusing the header.
    // A refused length fails the header and keeps its text in badLength, with leading spaces
    // trimmed and at most 40 characters: the 100 nines come back as 40.
    struct Case {
        std::string header;
        bool ok;
        EContentRangeState state;
        int64_t first;
        std::string badLength;
    } cases[] = {
        {"HTTP/1.1 206 P\r\nContent-Range: bytes 10-19/20\r\nContent-Length: 10\r\n\r\n", true,
         EContentRangeState::Valid, 10, ""},
        {"HTTP/1.1 206 P\r\ncontent-range: bytes 10-19/20\r\n\r\n", true, EContentRangeState::Valid, 10, ""},
        {"HTTP/1.1 206 P\r\nContent-Range: bytes 10-9/20\r\n\r\n", true, EContentRangeState::Garbled, -1, ""},
        {"HTTP/1.1 206 P\r\nContent-Range:\r\n\r\n", true, EContentRangeState::Garbled, -1, ""},
        {"HTTP/1.1 206 P\r\nX-Content-Range: bytes 10-19/20\r\n\r\n", true, EContentRangeState::Absent, -1, ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", true, EContentRangeState::Absent, -1, ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", false, EContentRangeState::Absent, -1, "-5"},
        {"HTTP/1.1 200 OK\r\nContent-Length:  99999999999999999999\r\n\r\n", false, EContentRangeState::Absent, -1,
         "99999999999999999999"},
        {"HTTP/1.1 200 OK\r\nContent-Length: " + std::string(100, '9') + "\r\n\r\n", false, EContentRangeState::Absent,
         -1, std::string(40, '9')},
    };
    for (const Case& c : cases) {
        CHttpResponse response;
        EXPECT_EQ(ParseResponseHeader(c.header, response), c.ok) << c.header;
        EXPECT_EQ(response.rangeState, c.state) << c.header;
        if (c.state == EContentRangeState::Valid) EXPECT_EQ(response.contentRange.first, c.first) << c.header;
        EXPECT_EQ(response.badLength, c.badLength) << c.header;
    }
}

TEST(HttpRequestTest, SplitUrl) {
    // Only the http scheme is taken, in any case. The port defaults to 80 and must otherwise be 1
    // to 65535. A missing path becomes "/", even before a query, and the fragment and any
    // user:password part are dropped. Spaces are sent as %20. Bracketed IPv6 hosts, empty or
    // non-numeric ports and any CR or LF are refused; the last rule keeps a URL from adding lines
    // to the request header.
    struct Case {
        std::string url;
        bool ok;
        std::string host;
        int port;
        std::string object;
    } cases[] = {
        {"http://dl.example.com/a/b.rar", true, "dl.example.com", 80, "/a/b.rar"},
        {"HTTP://Host:8080/x?y=1&z=2", true, "Host", 8080, "/x?y=1&z=2"},
        {"http://host", true, "host", 80, "/"},
        {"http://host?q=1", true, "host", 80, "/?q=1"},
        {"http://host/a#frag", true, "host", 80, "/a"},
        {"http://user:pw@host:81/a", true, "host", 81, "/a"},
        {"http://host/a b.rar", true, "host", 80, "/a%20b.rar"},
        {"http://10.0.0.1:65535/", true, "10.0.0.1", 65535, "/"},
        {"https://host/a", false, "", 0, ""},
        {"ftp://host/a", false, "", 0, ""},
        {"host/a", false, "", 0, ""},
        {"http://", false, "", 0, ""},
        {"http:///a", false, "", 0, ""},
        {"http://host:0/", false, "", 0, ""},
        {"http://host:65536/", false, "", 0, ""},
        {"http://host:/", false, "", 0, ""},
        {"http://host:8a/", false, "", 0, ""},
        {"http://[::1]/", false, "", 0, ""},
        {"http://host/a\r\nX-Injected: 1", false, "", 0, ""},
    };
    for (const Case& c : cases) {
        CUrlParts parts;
        EXPECT_EQ(SplitUrl(c.url, parts), c.ok) << c.url;
        if (!c.ok) continue;
        EXPECT_EQ(parts.host, c.host) << c.url;
        EXPECT_EQ(parts.port, c.port) << c.url;
        EXPECT_EQ(parts.object, c.object) << c.url;
    }
}

TEST(HttpRequestTest, ResolveHost) {
    uint32_t address = 0;
    ASSERT_TRUE(ResolveHost("127.0.0.1", address));
    EXPECT_EQ(address, htonl(0x7f000001));
    ASSERT_TRUE(ResolveHost("10.1.2.3", address));
    EXPECT_EQ(address, htonl(0x0a010203));
    ASSERT_TRUE(ResolveHost("localhost", address));
    EXPECT_EQ(address >> 0 & 0xff, 127u); // first byte in network order
    // The .invalid top-level name is reserved and never resolves, so this lookup fails whatever
    // the local DNS holds.
    EXPECT_FALSE(ResolveHost("no-such-host.invalid", address));
}

TEST(HttpRequestTest, SocketErrorText) {
    EXPECT_EQ(SocketErrorText("Recv", ECONNREFUSED), "Socket Recv Error: 111 Connection refused");
    // Without an explicit code the current errno is used, so it is set just before the call. The
    // text is "Socket <step> Error: <code> <strerror text>", and an empty step leaves two spaces.
    errno = ETIMEDOUT;
    EXPECT_EQ(SocketErrorText(""), "Socket  Error: 110 Connection timed out");
}

} // namespace
} // namespace ld
