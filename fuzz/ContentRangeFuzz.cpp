// Feeds arbitrary bytes to the Content-Range parser, on its own and inside a response header.
// The numbers it accepts decide at which offsets a partial answer's bytes may be written, so
// whatever it accepts must describe a real range of a real resource, with no number wrapped,
// and read back the same when written out again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "download/HttpRequest.h"

namespace {

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "contentrange_fuzz: %s\n", what);
    std::abort();
}

std::string Text(const ld::CContentRange& range) {
    std::string text = "bytes ";
    text += range.first < 0 ? "*" : std::to_string(range.first) + "-" + std::to_string(range.last);
    text += "/";
    text += range.total < 0 ? "*" : std::to_string(range.total);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    std::string_view value(reinterpret_cast<const char*>(bytes), size);

    ld::CContentRange range{-7, -7, -7};
    const bool ok = ld::ParseContentRange(value, range);
    if (ok) {
        Check((range.first < 0) == (range.last < 0), "only one end of the range");
        Check(range.first >= -1 && range.last >= -1 && range.total >= -1, "a negative number");
        Check(range.first < 0 || range.first <= range.last, "a range that ends before it starts");
        Check(range.total < 0 || range.last < range.total, "a range past the total");
        Check(range.first >= 0 || range.total >= 0, "neither a range nor a total");
        ld::CContentRange again{-7, -7, -7};
        Check(ld::ParseContentRange(Text(range), again), "its own text is refused");
        Check(again.first == range.first && again.last == range.last && again.total == range.total,
              "its own text reads back otherwise");
    } else {
        Check(range.first == -7 && range.last == -7 && range.total == -7, "a refused value changed the record");
    }

    // Inside a header the same value gives the same verdict, unless it holds a line break of its
    // own (the header then ends the value there) or a zero byte (the header text ends there).
    if (value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos) {
        std::string header = "HTTP/1.1 206 Partial Content\r\nContent-Range: ";
        header.append(value);
        header += "\r\n\r\n";
        ld::CHttpResponse response;
        // Bytes above 0x7f go through the GBK conversion and may change; plain text does not.
        bool ascii = true;
        for (char c : value)
            ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        if (ld::ParseResponseHeader(header, response) && ascii)
            Check((response.rangeState == ld::EContentRangeState::Valid) == ok, "the header disagrees");
    }
    return 0;
}
