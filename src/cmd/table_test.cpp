// The table writer: padding by code points, the cut rules, widths from the
// data, escaping of every cell.
#include "cmd/table.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using cmd::Align;
using cmd::Column;
using cmd::Cut;
using cmd::TableWriter;

TEST(TableWriter, PadsByCodePointsAndNeverCutsWithoutARule) {
    struct Case {
        std::string in;
        size_t width;
        std::string left;
        std::string right;
    };
    const Case cases[] = {
        {"ab", 5, "ab   |", "   ab|"},
        {"", 2, "  |", "  |"},
        {"h\xC3\xA9llo", 7, "h\xC3\xA9llo  |", "  h\xC3\xA9llo|"},  // 5 code points, 6 bytes
        {"\xE6\x97\xA5\xE6\x9C\xAC", 4, "\xE6\x97\xA5\xE6\x9C\xAC  |", "  \xE6\x97\xA5\xE6\x9C\xAC|"},
        {"\xF0\x9F\x98\x80", 2, "\xF0\x9F\x98\x80 |", " \xF0\x9F\x98\x80|"},
        {"\xff\xfe", 9, "\\xff\\xfe |", " \\xff\\xfe|"},  // invalid bytes shown as escapes, which count
        {"toolong", 3, "toolong|", "toolong|"},
        {"exact", 5, "exact|", "exact|"},
        {"x", 0, "x|", "x|"},
        // Escapes are what the terminal shows, so they count: \x1b is 4.
        {"a\x1b", 6, "a\\x1b |", " a\\x1b|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        for (Align align : {Align::Left, Align::Right}) {
            std::ostringstream out;
            TableWriter t(out, {{.width = c.width, .align = align}, {.gap = ""}});
            t.row({c.in, "|"});
            t.finish();
            EXPECT_EQ(out.str(), (align == Align::Left ? c.left : c.right) + "\n");
        }
    }
}

TEST(CutText, KeepsWholeCharactersAndEndsInAnEllipsisWithinTheLimit) {
    struct Case {
        const char* name;
        std::string in;
        size_t limit;
        Cut cut;
        std::string want;
    };
    const std::string a6 = "aaaaaa";
    const Case cases[] = {
        {"none keeps all", a6 + a6, 5, Cut::None, a6 + a6},
        {"bytes at the limit", a6, 6, Cut::Bytes, a6},
        {"bytes over the limit", a6 + "b", 6, Cut::Bytes, "aaa..."},
        {"bytes: a 2-byte character across the cut", "aa\xC3\xA9zzz", 6, Cut::Bytes, "aa..."},
        {"bytes: a 3-byte character across the cut", "a\xE2\x82\xAC" "zzz", 6, Cut::Bytes, "a..."},
        {"bytes: a 4-byte character across the cut", "aa\xF0\x9F\x98\x80z", 6, Cut::Bytes, "aa..."},
        {"bytes: a character that ends at the cut", "\xC3\xA9" "a\xC3\xA9zz", 6, Cut::Bytes, "\xC3\xA9" "a..."},
        {"bytes: invalid bytes are one each", "\xff\xff\xff\xff\xff\xff\xff", 6, Cut::Bytes, "\xff\xff\xff..."},
        {"code points at the limit", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 4, Cut::CodePoints,
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
        {"code points over the limit", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 4, Cut::CodePoints, "\xC3\xA9..."},
        {"empty", "", 3, Cut::Bytes, ""},
    };
    for (const auto& c : cases) {
        std::string buf;
        EXPECT_EQ(cmd::cutText(c.in, c.limit, c.cut, buf), c.want) << c.name;
    }
}

TEST(TableWriter, PlainAndEscapedCellsAreCutAndPaddedAlike) {
    // Printable ASCII takes a shorter way through the writer than text that
    // is escaped or holds other characters: both must cut at the same limit,
    // keep whole characters and pad to the same width.
    const Column bytes6{.width = 6, .cut = Cut::Bytes, .limit = 6};
    const Column points5{.width = 5, .align = Align::Right, .cut = Cut::CodePoints, .limit = 5};
    const Column bytes2{.width = 2, .cut = Cut::Bytes, .limit = 2};
    struct Case {
        Column column;
        std::string in, want;
    };
    const Case cases[] = {
        {bytes6, "abcdef", "abcdef"},
        {bytes6, "abcdefg", "abc..."},
        {bytes6, "abc", "abc   "},
        {bytes6, "", "      "},
        {bytes6, "\xc3\xa9" "bcdef", "\xc3\xa9" "b... "},  // 7 bytes: cut on a whole character
        {bytes6, "ab\xe2\x82\xac" "cd", "ab... "},          // the euro sign does not fit before the dots
        {bytes6, "ab\x7f", "ab\\x7f"},                      // DEL is escaped, the escape is 4 wide
        {bytes6, "a\xc2\x9b", "a\\u009b"},                  // a C1 control, wider than the column
        {bytes6, "abcde\x7f", "abcde\\x7f"},                // 6 bytes: not cut, then escaped
        {bytes6, "abcdefgh\x01", "abc..."},                 // the escape is cut off
        {bytes6, "\x1b[2Jabcd", "\\x1b[2..."},             // cut first, then escaped
        {points5, "abcdef", "ab..."},
        {points5, "abcde", "abcde"},
        {points5, "ab", "   ab"},
        {points5, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", "\xc3\xa9\xc3\xa9..."},
        {points5, "\xc3\xa9", "    \xc3\xa9"},
        {bytes2, "abc", "..."},
        {bytes2, "ab", "ab"},
        {bytes2, "a", "a "},
        {bytes2, "\xc3\xa9x", "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::ostringstream out;
        Column first = c.column;
        first.header = "Header";
        TableWriter t(out, {first, {.header = "|", .gap = "  "}});
        t.row({c.in, "|"});
        t.header();
        t.finish();
        // A header is never cut, however short the limit.
        EXPECT_EQ(out.str(), c.want + "  |\nHeader  |\n");
    }
}

TEST(TableWriter, WidthFromTheDataIsCappedAndCutsAtTheCap) {
    std::ostringstream out;
    TableWriter t(out, {{.header = "Name", .cut = Cut::Bytes, .fitCap = 8}, {.header = "N", .gap = "  "}});
    t.fit({"abc"});
    t.fit({"abcde"});
    t.header();
    t.row({"abc", "1"});
    t.row({"abcde", "2"});
    t.finish();
    // Width 5 from the data; the header is padded to it and does not count.
    EXPECT_EQ(out.str(), "Name   N\nabc    1\nabcde  2\n");

    std::ostringstream capped;
    TableWriter c(capped, {{.header = "LongHeaderWord", .cut = Cut::Bytes, .fitCap = 8}, {.header = "N", .gap = "  "}});
    c.fit({"abcdefghijk"});
    c.header();
    c.row({"abcdefghijk", "1"});
    c.row({"abcdefgh", "2"});
    c.finish();
    EXPECT_EQ(capped.str(), "LongHeaderWord  N\nabcde...  1\nabcdefgh  2\n");
}

// A width from the data counts bytes, but a cell whose escapes show wider
// widens its column to what is shown, so no row is pushed out of line; a
// cell cut at the cap counts as cut.
TEST(TableWriter, WidthFromTheDataHoldsCellsAsShown) {
    struct Case {
        const char* name;
        std::vector<std::string> cells;
        std::string want;
    };
    const Case cases[] = {
        {"plain", {"abc", "ab"}, "P    N\nabc  1\nab   2\n"},
        // Six bytes, five code points: the byte width stands.
        {"multibyte", {"h\xC3\xA9llo", "ab"}, "P       N\nh\xC3\xA9llo   1\nab      2\n"},
        {"escape", {"a\x1b", "abc"}, "P      N\na\\x1b  1\nabc    2\n"},
        {"escape past the cap", {"\x1b\x1b\x1b\x1b\x1b\x1b\x1b\x1b\x1b", "ab"},
         "P" + std::string(24, ' ') + "N\n\\x1b\\x1b\\x1b\\x1b\\x1b...  1\nab" + std::string(23, ' ') + "2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream out;
        TableWriter t(out, {{.header = "P", .cut = Cut::Bytes, .fitCap = 8}, {.header = "N", .gap = "  "}});
        for (const auto& cell : c.cells) t.fit({cell});
        t.header();
        int n = 0;
        for (const auto& cell : c.cells) t.row({cell, std::to_string(++n)});
        t.finish();
        EXPECT_EQ(out.str(), c.want);
    }

    // A column that never cuts stays within its cap, escapes or not.
    std::ostringstream uncut;
    TableWriter u(uncut, {{.header = "P", .fitCap = 6}, {.header = "N", .gap = "  "}});
    u.fit({"ab\x1b\x1b"});
    u.fit({"ab"});
    u.header();
    u.row({"ab\x1b\x1b", "1"});
    u.row({"ab", "2"});
    u.finish();
    EXPECT_EQ(uncut.str(), "P       N\nab\\x1b\\x1b  1\nab      2\n");
}

TEST(TableWriter, NoRowsMeansNoWidthAndServerTextIsEscaped) {
    std::ostringstream out;
    TableWriter t(out, {{.header = "Part", .fitCap = 40}, {.header = "X", .width = 3, .align = Align::Right, .gap = "  "},
                        {.header = "Match", .gap = "  "}});
    t.text("summary\n");
    t.header();
    t.finish();
    EXPECT_EQ(out.str(), "summary\nPart    X  Match\n");

    std::ostringstream esc;
    TableWriter e(esc, {{.width = 4}, {}});
    e.row({"\x1b]0;t\x07", "a\nforged"});
    e.finish();
    EXPECT_EQ(esc.str(), "\\x1b]0;t\\x07 a\\nforged\n");
}

}  // namespace
