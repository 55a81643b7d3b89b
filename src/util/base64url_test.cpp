/*
 * Checks the base64url codec with fixed pairs in both directions, with refused texts and the byte
 * each error names, and with round trips. Decoding is tried both with leftover bits ignored and
 * with them required to be zero, since the same text can pass one rule and fail the other.
 */
#include "util/base64url.h"

#include <gtest/gtest.h>

namespace {

using util::base64urlDecode;
using util::base64urlEncode;
using util::LeftoverBits;

TEST(DecodeBase64URL, DecodesWithoutPadding) {
    struct Case {
        std::string in;
        std::string want;
    };
    // "-_-_" holds the values 62, 63, 62, 63, whose 24 bits regroup into fb ff bf, so both
    // characters special to the URL alphabet are covered.
    const Case cases[] = {
        {"", ""},
        {"YQ", "a"},
        {"YWI", "ab"},
        {"YWJj", "abc"},
        {"-_-_", "\xfb\xff\xbf"},
        {"e31", "{}"},  // non-zero trailing bits are accepted
    };
    for (const auto& c : cases) {
        auto got = base64urlDecode(c.in);
        ASSERT_TRUE(got) << c.in << ": " << got.error().text();
        EXPECT_EQ(*got, c.want) << c.in;
    }
    for (const std::string bad : {"YQ==", "YQ=", "Y", "YW J", "YW+j", "YWJj\r"}) EXPECT_FALSE(base64urlDecode(bad)) << bad;
}

TEST(DecodeBase64URL, NamesTheOffendingByte) {
    struct Case {
        std::string in;
        LeftoverBits leftover;
        std::string want;
    };
    // "abcde" has only legal characters, but 5 % 4 == 1, so the length check names the last byte,
    // 4. In "YR", R is 17 (010001) and its four unused bits are 0001, which only the strict rule
    // refuses.
    const Case cases[] = {
        {"YQ==", LeftoverBits::Ignore, "illegal base64 data at input byte 2"},
        {"ab/d", LeftoverBits::Ignore, "illegal base64 data at input byte 2"},
        {"abcde", LeftoverBits::Ignore, "illegal base64 data at input byte 4"},
        // A bad character is found before the length is judged.
        {"a+cde", LeftoverBits::Ignore, "illegal base64 data at input byte 1"},
        {"e31", LeftoverBits::MustBeZero, "illegal base64 data at input byte 2"},
        {"YR", LeftoverBits::MustBeZero, "illegal base64 data at input byte 1"},
    };
    for (const auto& c : cases) {
        auto got = base64urlDecode(c.in, c.leftover);
        ASSERT_FALSE(got) << c.in;
        EXPECT_EQ(got.error().text(), c.want) << c.in;
    }
    // Canonical text passes the strict rule.
    for (const std::string ok : {"", "YQ", "YWI", "YWJj", "e30"}) EXPECT_TRUE(base64urlDecode(ok, LeftoverBits::MustBeZero)) << ok;
}

TEST(EncodeBase64URL, UnpaddedURLAlphabetAndRoundTrip) {
    struct Case {
        std::string in;
        std::string want;
    };
    const Case cases[] = {
        {"", ""},
        {"a", "YQ"},
        {"ab", "YWI"},
        {"abc", "YWJj"},
        {"\xfb\xff\xbf", "-_-_"},
        {R"({"alg":"none"})", "eyJhbGciOiJub25lIn0"},
    };
    for (const auto& c : cases) EXPECT_EQ(base64urlEncode(c.in), c.want) << c.want;

    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    // 37 leaves remainder 1 when divided by 3, so the lengths 0, 37, 74 and on cycle through full
    // groups and both kinds of short last group.
    for (size_t n = 0; n <= all.size(); n += 37) {
        const std::string bytes = all.substr(0, n);
        // Strict decoding also proves that the encoder leaves the unused bits zero.
        auto back = base64urlDecode(base64urlEncode(bytes), LeftoverBits::MustBeZero);
        ASSERT_TRUE(back) << n;
        EXPECT_EQ(*back, bytes) << n;
    }
}

}  // namespace
