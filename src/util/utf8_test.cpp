/*
 * Checks which byte sequences decode to a code point, how invalid bytes are counted and what
 * length a lead byte claims. decodeRune decides validity, nextRune turns its refusal into a
 * one-byte step, and runeCount adds up those steps, so a changed rule in decodeRune can fail both
 * of the first two tests. leadByteLength is independent of them and sees one byte only.
 */
#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DecodeRune, ValidSequencesAndEveryKindOfInvalidByte) {
    struct Case {
        const char* name;
        std::string in;
        std::optional<std::pair<uint32_t, size_t>> want;
    };
    using P = std::pair<uint32_t, size_t>;
    // ED A0 80 would decode to 0xD800, the first surrogate, and E0 80 AF to 0x2F, which fits in
    // one byte. A genuine U+FFFD has length 3, which tells it from the length 1 that nextRune
    // gives an invalid byte.
    const Case cases[] = {
        {"ASCII", "a", P{'a', 1}},
        {"NUL", std::string("\0", 1), P{0, 1}},
        {"two bytes", "\xC3\xA9", P{0xE9, 2}},
        {"three bytes", "\xE2\x82\xAC", P{0x20AC, 3}},
        {"four bytes", "\xF0\x9F\x98\x80", P{0x1F600, 4}},
        {"highest code point", "\xF4\x8F\xBF\xBF", P{0x10FFFF, 4}},
        {"U+FFFD itself", "\xEF\xBF\xBD", P{0xFFFD, 3}},
        {"continuation byte alone", "\x80", std::nullopt},
        {"C0 lead (overlong)", "\xC0\xAF", std::nullopt},
        {"C1 lead (overlong)", "\xC1\xBF", std::nullopt},
        {"overlong three bytes", "\xE0\x80\xAF", std::nullopt},
        {"overlong four bytes", "\xF0\x80\x80\xAF", std::nullopt},
        {"surrogate", "\xED\xA0\x80", std::nullopt},
        {"above U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
        {"F5 lead", "\xF5\x80\x80\x80", std::nullopt},
        {"FF", "\xFF", std::nullopt},
        {"truncated", "\xE2\x82", std::nullopt},
        {"bad continuation", "\xE2\x82x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(util::decodeRune(c.in, 0), c.want) << c.name;

    // nextRune turns an invalid byte into a one-byte U+FFFD and moves on.
    EXPECT_EQ(util::nextRune("\xE2\x82x", 0), (std::pair<uint32_t, size_t>{0xFFFD, 1}));
    // The index counts bytes from the start of the string, not code points.
    EXPECT_EQ(util::nextRune("x\xC3\xA9", 1), (std::pair<uint32_t, size_t>{0xE9, 2}));
}

TEST(RuneCount, CountsCodePointsAndEachInvalidByteOnce) {
    struct Case {
        std::string in;
        size_t want;
    };
    // After a refusal only one byte is skipped, so the three surrogate bytes count as 3 and x
    // makes 4.
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"caf\xC3\xA9", 4},
        {"\xE2\x82\xAC\xF0\x9F\x98\x80", 2},
        {"\xE2\x82", 2},           // truncated: two stray bytes
        {"\xED\xA0\x80x", 4},      // surrogate bytes, then x
        {"\xC0\xAF\xF4\x90", 4},   // overlong and above range
    };
    for (const auto& c : cases) EXPECT_EQ(util::runeCount(c.in), c.want) << c.in;
}

TEST(LeadByteLength, FromTheLeadByteAlone) {
    struct Case {
        unsigned char b;
        size_t want;
    };
    // The values sit on both sides of each boundary: C1/C2, DF/E0, EF/F0 and F4/F5.
    const Case cases[] = {{'a', 1}, {0x80, 1}, {0xC1, 1}, {0xC2, 2}, {0xDF, 2}, {0xE0, 3},
                          {0xEF, 3}, {0xF0, 4}, {0xF4, 4}, {0xF5, 1}, {0xFF, 1}};
    // The cast prints a number; an unsigned char would be streamed as a raw character.
    for (const auto& c : cases) EXPECT_EQ(util::leadByteLength(c.b), c.want) << int(c.b);
}

}  // namespace
