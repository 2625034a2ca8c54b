#pragma once

#include <string>
#include <string_view>

namespace ld {

// Text placed into a script the client runs in a page, as a string. Whatever the text holds (a
// game's name from a server, a path, a reply), it stays inside its string: quotes and
// backslashes are escaped, "/", "<" and ">" too so that no "</script>" can end a script element,
// control characters and the line separators U+2028/U+2029 become \uXXXX, and a byte that is not
// valid UTF-8 becomes \uFFFD (a script must be valid UTF-8). Pure functions, any thread.

// The characters between the quotes of a "..." literal.
std::string EscapeScriptString(std::string_view text);

// The whole literal, quotes included.
std::string ScriptStringLiteral(std::string_view text);

} // namespace ld
