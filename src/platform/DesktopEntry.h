#pragma once

#include <string>

namespace ld {

// Text rules of freedesktop desktop entries (.desktop files), shared by the autostart entry and
// the desktop shortcuts.

// Escapes a string value: backslash, newline, tab and carriage return.
std::string EscapeDesktopValue(const std::string& value);

// Quotes one argument of the Exec key: inside double quotes, '"', '`', '$' and '\' take a
// backslash and '%' is doubled, because a single one would start a field code. The result still
// needs EscapeDesktopValue when it is written as a value.
std::string QuoteDesktopExecArgument(const std::string& argument);

} // namespace ld
