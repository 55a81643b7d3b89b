/*
 * Drives the helpers of text.h, mostly through tables whose rows hold an input and its expected
 * result. Durations are checked three ways: formatted, parsed, and formatted then parsed back. The
 * refused inputs matter as much as the accepted ones, since the duration tests also fix the exact
 * error text.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

TEST(TextQuote, EscapesLikeTheUsualQuotedForm) {
    struct Case {
        std::string in, want;
    };
    // The NUL row passes its length because the text would otherwise end at the NUL. The no-break
    // space literal is split because b is a hex digit and would join the escape before it.
    const Case cases[] = {
        {"", R"("")"},
        {"my-board", R"("my-board")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"a\\b", R"("a\\b")"},
        {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        {std::string("nul\0x", 5), R"("nul\x00x")"},
        {"esc\x1b del\x7f", R"("esc\x1b del\x7f")"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},  // printable UTF-8 kept
        {"\xC2\x85", R"("\u0085")"},                       // C1 control
        {"a\xC2\xA0" "b", R"("a\u00a0b")"},                // no-break space
        {"\xE2\x80\x8B", R"("\u200b")"},                    // zero-width space
        {"\xEF\xBB\xBF", R"("\ufeff")"},
        {"\xF3\xB0\x80\x80", R"("\U000f0000")"},            // supplementary private use
        {"bad\xff", R"("bad\xff")"},                        // invalid byte
        {"\xC3", R"("\xc3")"},                              // truncated sequence
        {"\xC0\xAF", R"("\xc0\xaf")"},                      // overlong form, byte by byte
        {"\xED\xA0\x80", R"("\xed\xa0\x80")"},              // encoded surrogate
        {"\xE2\x82x", R"("\xe2\x82x")"},                    // bad continuation keeps the next char
    };
    // The message shows want, where control characters are escaped, rather than the raw input.
    for (const auto& c : cases) EXPECT_EQ(util::quote(c.in), c.want) << c.want;
}

TEST(TextDuration, FormatsHoursMinutesSecondsAndSmallUnits) {
    struct Case {
        nanoseconds in;
        std::string want;
    };
    // Zero units below a larger one stay ("1h0m5s"), while zeros at the end of a fraction go
    // ("1.5s"). The last two rows are the ends of int64, whose magnitudes differ by one: 7 against
    // 8 in the final digit.
    const Case cases[] = {
        {0ns, "0s"},
        {7s, "7s"},
        {90s, "1m30s"},
        {5min, "5m0s"},
        {2min, "2m0s"},
        {1h + 5s, "1h0m5s"},
        {1500ms, "1.5s"},
        {61s + 250ms, "1m1.25s"},
        {500ms, "500ms"},
        {1500ns, "1.5\xC2\xB5s"},
        {1us, "1\xC2\xB5s"},
        {3ns, "3ns"},
        {1ns * 1'000'000'001, "1.000000001s"},
        {-90s, "-1m30s"},
        {-1ns, "-1ns"},
        {100h, "100h0m0s"},
        {nanoseconds(std::numeric_limits<int64_t>::max()), "2562047h47m16.854775807s"},
        {nanoseconds(std::numeric_limits<int64_t>::min()), "-2562047h47m16.854775808s"},
    };
    for (const auto& c : cases) EXPECT_EQ(util::formatDuration(c.in), c.want) << c.want;
}

TEST(TextDuration, ParsesUnitsFractionsSumsAndSigns) {
    struct Case {
        std::string in;
        nanoseconds want;
    };
    // In the row with many zeros f ends as 1 and scale is so large that the product is under one
    // nanosecond, so the cast adds 0.
    const Case cases[] = {
        {"0", 0ns},
        {"-0", 0ns},
        {"+0", 0ns},
        {"0s", 0ns},
        {"90s", 90s},
        {"10m", 10min},
        {"1h30m", 90min},
        {"1.5s", 1500ms},
        {".5s", 500ms},
        {"1.s", 1s},
        {"1.5h", 90min},
        {"300ms", 300ms},
        {"7us", 7us},
        {"7\xC2\xB5s", 7us},
        {"7\xCE\xBCs", 7us},
        {"12ns", 12ns},
        {"-2m", -2min},
        {"+5s", 5s},
        {"1h1m1s1ms1us1ns", 1h + 1min + 1s + 1ms + 1us + 1ns},
        {"0.000000001s", 1ns},
        {"1.0000000000000000000001s", 1s},  // digits beyond precision are dropped
        {"9223372036854775807ns", nanoseconds(std::numeric_limits<int64_t>::max())},
        {"-9223372036854775808ns", nanoseconds(std::numeric_limits<int64_t>::min())},
    };
    for (const auto& c : cases) {
        auto r = util::parseDuration(c.in);
        // ASSERT leaves the test here, since reading the value of a failed result below would be
        // undefined. r.error() is evaluated only on failure.
        ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error().text();
        EXPECT_EQ(r->count(), c.want.count()) << c.in;
    }
}

TEST(TextDuration, RefusesMalformedTextWithTheReason) {
    struct Case {
        std::string in, want;
    };
    // The reason depends on where scanning stops. In "1h-5m" the unit runs up to the next digit or
    // point, so it is "h-"; in "1h30" nothing follows the 30. "9223372036854775808ns" is 2^63,
    // which fits only with a minus sign.
    const Case cases[] = {
        {"", R"(time: invalid duration "")"},
        {"-", R"(time: invalid duration "-")"},
        {"s", R"(time: invalid duration "s")"},
        {".s", R"(time: invalid duration ".s")"},
        {"1h-5m", R"(time: unknown unit "h-" in duration "1h-5m")"},
        {"1h.", R"(time: invalid duration "1h.")"},
        {"5 m", R"(time: unknown unit " m" in duration "5 m")"},
        {"10", R"(time: missing unit in duration "10")"},
        {"1h30", R"(time: missing unit in duration "1h30")"},
        {"00", R"(time: missing unit in duration "00")"},
        {"10x", R"(time: unknown unit "x" in duration "10x")"},
        {"3days", R"(time: unknown unit "days" in duration "3days")"},
        {"1M", R"(time: unknown unit "M" in duration "1M")"},
        {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
        {"3000000h", R"(time: invalid duration "3000000h")"},
        {"99999999999999999999s", R"(time: invalid duration "99999999999999999999s")"},
    };
    for (const auto& c : cases) {
        auto r = util::parseDuration(c.in);
        ASSERT_FALSE(r.has_value()) << c.in;
        EXPECT_EQ(r.error().text(), c.want);
    }
}

TEST(TextDuration, FormattedTextParsesBack) {
    // The last value formats as "36h12m7.003s", so the parser has to add up three units and a
    // fraction without losing a nanosecond.
    for (nanoseconds d : std::initializer_list<nanoseconds>{0ns, 1ns, 999us, 1500ms, 90s, 5min, 1h + 5s, -42min, 36h + 12min + 7s + 3ms}) {
        auto r = util::parseDuration(util::formatDuration(d));
        ASSERT_TRUE(r.has_value()) << util::formatDuration(d);
        EXPECT_EQ(r->count(), d.count());
    }
}

TEST(TextInt64, AcceptsWholeTextDecimalsWithinRange) {
    struct Case {
        std::string in;
        std::optional<int64_t> want;
    };
    // Both ends of int64 pass and the next number beyond each fails. Leading zeros are plain
    // decimal digits, so "007" is 7 and not octal.
    const Case cases[] = {
        {"42", 42},
        {"0", 0},
        {"007", 7},
        {"+5", 5},
        {"-5", -5},
        {"-0", 0},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {" 42", std::nullopt},
        {"42 ", std::nullopt},
        {"4_2", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {"+-1", std::nullopt},
        {"my-board", std::nullopt},
    };
    // The quotes make an empty input or a blank at its edge visible in the message.
    for (const auto& c : cases) EXPECT_EQ(util::parseInt64(c.in), c.want) << '"' << c.in << '"';
}

TEST(TextCase, ASCIIOnlySoUTF8StaysIntact) {
    EXPECT_EQ(util::toLower("Content-Type: TEXT/Plain"), "content-type: text/plain");
    EXPECT_EQ(util::toLower("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");  // É is not ASCII
    EXPECT_EQ(util::toLower(""), "");
    EXPECT_TRUE(util::equalFold("Content-Length", "content-LENGTH"));
    EXPECT_FALSE(util::equalFold("Content-Length", "Content-Lengt"));
    // É and é differ only in case, but their bytes are not ASCII letters, so they do not match.
    EXPECT_FALSE(util::equalFold("\xC3\x89", "\xC3\xA9"));
}

TEST(TextCase, LowerInitialKeepsNames) {
    struct Case {
        std::string in, want;
    };
    // "A" has no further letters and is lowered; "OpenSSL" keeps its O because of the capitals
    // later in the same word.
    const Case cases[] = {
        {"Connection refused", "connection refused"},
        {"No such file or directory", "no such file or directory"},
        {"Remote I/O error", "remote I/O error"},
        {"SSL certificate problem: unable to get local issuer certificate", "SSL certificate problem: unable to get local issuer certificate"},
        {"OpenSSL SSL_connect: Connection reset", "OpenSSL SSL_connect: Connection reset"},
        {"A", "a"},
        {"already lower", "already lower"},
        {"", ""},
        {"9 lives", "9 lives"},
    };
    for (const auto& c : cases) EXPECT_EQ(util::lowerInitial(c.in), c.want) << c.in;
}

TEST(TextSplit, EveryPieceBetweenSeparators) {
    using V = std::vector<std::string_view>;
    // The parentheses around V{...} keep the macro from splitting its arguments at the commas.
    EXPECT_EQ(util::split("a.b.c", '.'), (V{"a", "b", "c"}));
    EXPECT_EQ(util::split("", '.'), (V{""}));
    EXPECT_EQ(util::split("...", '.'), (V{"", "", "", ""}));
    EXPECT_EQ(util::split("/a//b/", '/'), (V{"", "a", "", "b", ""}));
    EXPECT_EQ(util::split("no separator", '&'), (V{"no separator"}));
}

TEST(TextTrim, UnicodeWhiteSpaceOrTheGivenBytes) {
    struct Case {
        std::string in, want;
    };
    // U+0085 and U+00A0 are white space when encoded in two bytes, yet the same numbers as single
    // bytes stay: trim decides on decoded runes.
    const Case unicode[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"  a b  ", "a b"},
        {"\xE2\x80\x83plain\xC2\x85", "plain"},   // em space, next line
        {"\xC2\xA0x\xE3\x80\x80", "x"},           // no-break space, ideographic space
        {"\x85x\xA0", "\x85x\xA0"},               // stray bytes are not white space
    };
    for (const auto& c : unicode) EXPECT_EQ(util::trim(c.in), c.want) << c.in;

    EXPECT_EQ(util::trim(" \tvalue\t ", " \t"), "value");
    // The vertical tab is Unicode white space, but this form strips only the bytes it is given.
    EXPECT_EQ(util::trim("\vvalue", " \t"), "\vvalue");
    EXPECT_EQ(util::trim("//", "/"), "");
    // Both slashes at the end go, while those after the scheme stay, because trimming stops at the
    // first byte outside the set.
    EXPECT_EQ(util::trimRight("https://api//", "/"), "https://api");
    EXPECT_EQ(util::trimRight("/a/", "/"), "/a");
    EXPECT_EQ(util::trimRight("line \r\n", " \r\n"), "line");
}

}  // namespace
