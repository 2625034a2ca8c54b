#include "platform/ScriptString.h"

#include <cstdio>

#include "platform/TextCodec.h"

namespace ld {

std::string EscapeScriptString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    const auto escapeCode = [&out](uint32_t code) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(code));
        out += escaped;
    };
    for (size_t i = 0; i < text.size();) {
        const SUtf8Char ch = DecodeUtf8(text, i);
        if (ch.length == 0) {
            escapeCode(0xFFFD);
            ++i;
            continue;
        }
        const std::string_view bytes = text.substr(i, ch.length);
        i += ch.length;
        switch (ch.code) {
        case '\t':
            out += "\\t";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '"':
        case '\'':
        case '\\':
        case '/':
            out += '\\';
            out += bytes;
            continue;
        default:
            break;
        }
        if (ch.code < 0x20 || ch.code == 0x7F || ch.code == '<' || ch.code == '>' || ch.code == 0x2028 ||
            ch.code == 0x2029) {
            escapeCode(ch.code);
            continue;
        }
        out += bytes;
    }
    return out;
}

std::string ScriptStringLiteral(std::string_view text) {
    return "\"" + EscapeScriptString(text) + "\"";
}

} // namespace ld
