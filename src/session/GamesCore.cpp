/*
 * Fills a play-time address pattern: the info cache formats the gid in, then the first "%s" gets
 * the percent-encoded auth code.
 */
#include "session/GamesCore.h"

#include "library/InfoCache.h"
#include "platform/TextCodec.h"

namespace ld {

std::string PlayTimeUrl(const std::string& pattern, uint32_t gid, const std::string& authCode) {
    std::string url = CInfoCache::FormatUrl(pattern, gid);
    if (const size_t s = url.find("%s"); s != std::string::npos) url.replace(s, 2, PercentEncode(authCode, "-._~"));
    return url;
}

} // namespace ld
