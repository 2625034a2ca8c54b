#pragma once

namespace ldtest {

// Whether this build runs under ThreadSanitizer or AddressSanitizer. Every memory access and
// thread switch costs many times more there, so tests that repeat a random experiment many times
// (kills at random moments, races) run fewer rounds of the same experiment under them.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
inline constexpr bool kUnderSanitizer = true;
#else
inline constexpr bool kUnderSanitizer = false;
#endif
#else
inline constexpr bool kUnderSanitizer = false;
#endif

} // namespace ldtest
