#pragma once

#include <string>

#include "platform/Paths.h"

namespace ld {

// The desktop's handler of "ldsoft://" links: a desktop entry of ours,
// DataHome() + "/applications/ldsoft-url.desktop", whose Exec starts the client with the link
// as its argument and whose MimeType is x-scheme-handler/ldsoft, named as that scheme's default
// in ConfigHome() + "/mimeapps.list". A link in any ordinary browser then reaches the client
// through xdg-open, and a second start hands it to the running client.

std::string UrlHandlerEntryPath();

// Writes the entry and the default when either differs from what it should be; touches nothing
// when both are right (so a start costs two reads). Other lines of mimeapps.list are kept as
// they are. False when a file could not be written.
bool RegisterUrlHandler(const std::string& programPath = ProgramPath());

// The text of the entry for `programPath`.
std::string UrlHandlerEntry(const std::string& programPath);

// mimeapps.list text with "x-scheme-handler/ldsoft=ldsoft-url.desktop" in its
// [Default Applications] group (added, or replacing another handler), everything else unchanged.
std::string WithUrlHandlerDefault(const std::string& mimeapps);

} // namespace ld
