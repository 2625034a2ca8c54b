/*
 * Escapes text for .desktop files: value escapes first, and Exec argument quoting on top of them.
 */
#include "platform/DesktopEntry.h"

namespace ld {

std::string EscapeDesktopValue(const std::string& value) {
    std::string out;
    for (char c : value) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string QuoteDesktopExecArgument(const std::string& argument) {
    std::string out = "\"";
    for (char c : argument) {
        // For example, a"b% becomes "a\"b%%".
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

} // namespace ld
