#pragma once

#include <string>

namespace ld {

// The key that protects the package link of a package infos reply. The data service encodes the
// link with it and the client decodes it; both sides are built with this value.
inline constexpr const char* kPackageLinkKey = "Lm4Tq9Vx2Rk7Hc3W";

// Decodes a protected package link `link` with `key` into the package URL. Anything that does not
// decode cleanly (empty input, a prefix shorter than 4 characters, bad Base64, a check value that
// does not match) gives "".
std::string DecodePackageLink(const std::string& link, const std::string& key = kPackageLinkKey);

// The inverse of DecodePackageLink: protects `url` with `key`. `salt` is the 4-character prefix
// that varies the stream; when it is not exactly 4 characters, it is taken from the URL's digest so
// that the same URL always gives the same link. An empty URL or key gives "".
std::string EncodePackageLink(const std::string& url, const std::string& key = kPackageLinkKey,
                              const std::string& salt = "");

} // namespace ld
