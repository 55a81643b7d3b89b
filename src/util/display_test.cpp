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
