// UTF-8 decoding, code-point counting and Unicode white space. Every reader
// of UTF-8 in the program goes through decodeRune, so that all of them agree
// on what an invalid byte is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace util {

// The code point of the valid UTF-8 sequence at s[i] and its length in
// bytes; nothing when s[i] does not start one (a bad lead byte, a truncated
// sequence or a bad continuation byte, an overlong form, a surrogate, a value
// above U+10FFFF). i must be inside s.
inline std::optional<std::pair<uint32_t, size_t>> decodeRune(std::string_view s, size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return std::pair<uint32_t, size_t>{b, 1};
    size_t n = 0;
    uint32_t cp = 0;
    if (b >= 0xC2 && b <= 0xDF) n = 2, cp = b & 0x1F;
    else if (b >= 0xE0 && b <= 0xEF) n = 3, cp = b & 0x0F;
    else if (b >= 0xF0 && b <= 0xF4) n = 4, cp = b & 0x07;
    else return std::nullopt;
    if (i + n > s.size()) return std::nullopt;
    for (size_t k = 1; k < n; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (c & 0x3F);
    }
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return std::nullopt;
    return std::pair<uint32_t, size_t>{cp, n};
}

// The code point at s[i] and its length in bytes; an invalid byte is
// reported as a one-byte U+FFFD, which is not white space.
inline std::pair<uint32_t, size_t> nextRune(std::string_view s, size_t i) {
    return decodeRune(s, i).value_or(std::pair<uint32_t, size_t>{0xFFFD, 1});
}

// The number of code points in s; each invalid byte counts as one.
inline size_t runeCount(std::string_view s) {
    size_t count = 0;
    for (size_t i = 0; i < s.size(); ++count) i += nextRune(s, i).second;
    return count;
}

// The length of the longest prefix of s of at most maxBytes bytes that ends
// on a whole character (an invalid byte counts as a character of its own).
inline size_t wholePrefixBytes(std::string_view s, size_t maxBytes) {
    size_t i = 0;
    while (i < s.size()) {
        const size_t next = i + nextRune(s, i).second;
        if (next > maxBytes) break;
        i = next;
    }
    return i;
}

// The length a sequence starting with lead byte b claims (1 for a byte that
// cannot start one), without looking at the bytes that follow.
inline size_t leadByteLength(unsigned char b) {
    if (b >= 0xF0 && b <= 0xF4) return 4;
    if (b >= 0xE0) return b <= 0xEF ? 3 : 1;
    if (b >= 0xC2) return 2;
    return 1;
}

inline bool isSpaceRune(uint32_t r) {
    switch (r) {
        case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return r >= 0x2000 && r <= 0x200A;
    }
}

}  // namespace util
