#pragma once
// A property check for the fuzz targets: unlike assert it stays on in optimised builds, and it
// prints what failed before aborting, so libFuzzer reports a crash and keeps the input.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/common.h"

#define FUZZ_CHECK(cond, ...)                                                                \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond); \
            ergovant::fuzz::detail(__VA_ARGS__);                                             \
            std::abort();                                                                    \
        }                                                                                    \
    } while (0)

namespace ergovant::fuzz {

inline void detail() {}
inline void detail(const std::string& what) { std::fprintf(stderr, "  %s\n", what.c_str()); }

// Well-formed UTF-8: every byte belongs to a valid sequence (a decoded U+FFFD of length 1 marks a
// byte that does not; a written-out U+FFFD is three bytes long).
inline bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        const std::size_t len = utf8_decode_one(text, i, c);
        if (c == 0xFFFD && len == 1) return false;
        i += len;
    }
    return true;
}

}  // namespace ergovant::fuzz
