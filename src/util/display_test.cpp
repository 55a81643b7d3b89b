/*
 * Runs displayText over a table of inputs and the visible text expected for them, from plain ASCII
 * to a cut UTF-8 sequence.
 */
#include "util/display.h"

#include <gtest/gtest.h>

namespace {

TEST(DisplayText, ControlCharactersBecomeVisibleAndTheRestStays) {
    struct Case {
        std::string in, want;
    };
    // The length 8 keeps the text past its NUL. The C1 literal is split because \x9b would
    // otherwise take the 3 and 1 after it as hex digits.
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
        {"cut \xe2\x94", "cut \xe2\x94"},
    };
    for (const auto& c : cases) EXPECT_EQ(util::displayText(c.in), c.want) << c.in;
}

}  // namespace
