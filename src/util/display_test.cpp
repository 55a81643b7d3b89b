#include "util/display.h"

#include <gtest/gtest.h>

namespace {

TEST(DisplayText, ControlCharactersBecomeVisibleAndTheRestStays) {
    struct Case {
        std::string in, want;
    };
    const Case cases[] = {
        {"", ""},
        {"plain ASCII, with \\ and \"quotes\"", "plain ASCII, with \\ and \"quotes\""},
        {"Ünïcödé 名前 ✓ \u2028", "Ünïcödé 名前 ✓ \u2028"},
        {"title\x1b]0;pwned\x07", "title\\x1b]0;pwned\\x07"},
        {"\x1b[2Jclear", "\\x1b[2Jclear"},
        {"a\nforged line\r\tb", "a\\nforged line\\r\\tb"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"del\x7f", "del\\x7f"},
        {"c1 \xc2\x9b" "31m", "c1 \\u009b31m"},
        {"\xc2\x85next line", "\\u0085next line"},
        {"cut \xe2\x94", "cut \\xe2\\x94"},
        {"lone csi \x9b" "2J and \x85", "lone csi \\x9b2J and \\x85"},
        // Every byte that is no part of a valid character, lead bytes included.
        {"latin-1 caf\xe9, \xff", "latin-1 caf\\xe9, \\xff"},
        {"c\xe2\x82.txt", "c\\xe2\\x82.txt"},
        {"lone \xc3 lead", "lone \\xc3 lead"},
        {"\xc3\xa9 then \xc3", "\xc3\xa9 then \\xc3"},
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"past U+10FFFF \xf4\x90\x80\x80", "past U+10FFFF \\xf4\\x90\\x80\\x80"},
        {"cut emoji \xf0\x9f\x98", "cut emoji \\xf0\\x9f\\x98"},
    };
    for (const auto& c : cases) EXPECT_EQ(util::displayText(c.in), c.want) << c.in;
}

TEST(DisplayText, FindsWhatToEscapeWhereverItFallsInTheScan) {
    // Plain ASCII is scanned sixteen bytes at a time and its last bytes with
    // the ones before them: the first byte that is not plain must be found at
    // every place, and text that is all plain must come out whole.
    struct Special {
        std::string in, shown;
    };
    const Special specials[] = {
        {"\x1f", "\\x1f"}, {"\x7f", "\\x7f"}, {"\n", "\\n"}, {"\xc2\x9b", "\\u009b"}, {"\xc3\xa9", "\xc3\xa9"},
        {"\xff", "\\xff"}, {std::string("\0", 1), "\\x00"},
    };
    for (size_t n = 0; n <= 40; ++n) {
        const std::string plain(n, '~');
        EXPECT_EQ(util::plainDisplayPrefix(plain), n);
        EXPECT_EQ(util::displayText(plain), plain);
        for (size_t at = 0; at <= n; ++at) {
            for (const auto& sp : specials) {
                const std::string text = plain.substr(0, at) + sp.in + plain.substr(at);
                SCOPED_TRACE(testing::Message() << "length " << n << ", at " << at << ": " << sp.shown);
                EXPECT_EQ(util::plainDisplayPrefix(text), at);
                EXPECT_EQ(util::displayText(text), plain.substr(0, at) + sp.shown + plain.substr(at));
            }
        }
    }
}

TEST(DisplayLines, KeepsTheLayoutOfAMessageAndNothingElse) {
    struct Case {
        std::string in, want;
    };
    const Case cases[] = {
        {"checksum verification failed\n  expected: \x1b]0;x\x07\n  actual:   ab",
         "checksum verification failed\n  expected: \\x1b]0;x\\x07\n  actual:   ab"},
        {"Did you mean this?\n\tlist\n", "Did you mean this?\n\tlist\n"},
        {"over\rwrite \x08\x08 \xc2\x9b" "1m \x7f", "over\\rwrite \\x08\\x08 \\u009b1m \\x7f"},
        {"bad \xff\x1b[2J", "bad \\xff\\x1b[2J"},
        {"lead \xe2\n\tbyte", "lead \\xe2\n\tbyte"},
        {"lone \x9b" "31m\n", "lone \\x9b31m\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(util::displayLines(c.in), c.want) << c.in;
}

TEST(DisplayText, WrittenTextPassesUnchangedASecondTime) {
    // The error report escapes messages whose parts were escaped where they
    // were built: a second pass must not change them.
    const std::string hostile[] = {
        "a\x1b]0;t\x07b", "\xc2\x9b" "31m", "x\ny\r\tz", "\xe2\x94\x1b", "\xc3\x01\xa9", "\\x1b already",
        std::string("\0\xc2\x85\xf0\x9f\x98", 7), "\x9b" "2J",
    };
    for (const auto& h : hostile) {
        const std::string once = util::displayText(h);
        EXPECT_EQ(util::displayText(once), once) << h;
        EXPECT_EQ(util::displayLines(once), once) << h;
    }
}

}  // namespace
