#include "cmd/helpers.h"

#include <sstream>

#include <gtest/gtest.h>

namespace {

// Signs and leading zeros are accepted, "007" is read as decimal 7, and both ends of the int64
// range must survive without overflow.
TEST(ParseIntArg, AcceptsSignedDecimalText) {
    struct Case {
        std::string in;
        int64_t want;
    };
    const std::vector<Case> cases = {
        {"+7", 7},
        {"-3", -3},
        {"007", 7},
        {"0", 0},
        {"-0", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
    };
    for (const auto& c : cases) {
        auto r = cmd::parseIntArg(c.in, "part-id");
        // Fatal, because the next check dereferences the result.
        ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error().text();
        EXPECT_EQ(*r, c.want) << c.in;
    }
}

// The message repeats the value in quoted form, so blanks at either end stay visible and a quote,
// backslash or line break appears escaped.
TEST(ParseIntArg, RefusesAnythingElseWithTheQuotedValue) {
    struct Case {
        std::string in;
        std::string want;
    };
    // The two 19-digit rows lie exactly one past each int64 limit, so they catch a parser that
    // wraps around or clamps.
    const std::vector<Case> cases = {
        {" 7", R"(bom-line-id must be a number, got " 7")"},
        {"7 ", R"(bom-line-id must be a number, got "7 ")"},
        {"7.0", R"(bom-line-id must be a number, got "7.0")"},
        {"1_000", R"(bom-line-id must be a number, got "1_000")"},
        {"1,000", R"(bom-line-id must be a number, got "1,000")"},
        {"0x10", R"(bom-line-id must be a number, got "0x10")"},
        {"1e3", R"(bom-line-id must be a number, got "1e3")"},
        {"9223372036854775808", R"(bom-line-id must be a number, got "9223372036854775808")"},
        {"-9223372036854775809", R"(bom-line-id must be a number, got "-9223372036854775809")"},
        {"99999999999999999999999", R"(bom-line-id must be a number, got "99999999999999999999999")"},
        {"", R"(bom-line-id must be a number, got "")"},
        {"+", R"(bom-line-id must be a number, got "+")"},
        {"-", R"(bom-line-id must be a number, got "-")"},
        {"+-1", R"(bom-line-id must be a number, got "+-1")"},
        {"abc", R"(bom-line-id must be a number, got "abc")"},
        {"\xD9\xA3", "bom-line-id must be a number, got \"\xD9\xA3\""},  // Arabic-Indic three
        {"a\"b\\", R"(bom-line-id must be a number, got "a\"b\\")"},
        {"7\n", R"(bom-line-id must be a number, got "7\n")"},
    };
    for (const auto& c : cases) {
        auto r = cmd::parseIntArg(c.in, "bom-line-id");
        ASSERT_FALSE(r.has_value()) << c.in;
        EXPECT_EQ(r.error().text(), c.want);
        // The error stands alone, with no underlying error attached.
        EXPECT_EQ(r.error().cause(), nullptr) << c.in;
    }
}

// Covers fractions, zone offsets and calendar carries. A fraction is cut, not rounded:
// 13:45:59.999999999 stays at second 59.
TEST(FormatTime, ConvertsRFC3339ToUTC) {
    struct Case {
        std::string in;
        std::string want;
    };
    // The two March rows differ only in year: going back two hours from 01:00 on 1 March lands on
    // 29 February in 2024 but on 28 February in 2023.
    const std::vector<Case> cases = {
        {"2024-05-01T13:45:00Z", "2024-05-01 13:45:00 UTC"},
        {"2024-05-01T13:45:00.987Z", "2024-05-01 13:45:00 UTC"},
        {"2024-05-01T13:45:59.999999999Z", "2024-05-01 13:45:59 UTC"},
        {"2024-05-01T13:45:00.1Z", "2024-05-01 13:45:00 UTC"},
        {"2024-05-01T15:45:00+02:00", "2024-05-01 13:45:00 UTC"},
        {"2024-05-01T19:15:00+05:30", "2024-05-01 13:45:00 UTC"},
        {"2024-05-01T05:45:00.5-08:00", "2024-05-01 13:45:00 UTC"},
        {"2024-05-01T13:45:00+00:00", "2024-05-01 13:45:00 UTC"},
        {"2024-05-01T13:45:00-00:00", "2024-05-01 13:45:00 UTC"},
        {"2024-12-31T23:30:00-01:00", "2025-01-01 00:30:00 UTC"},
        {"2024-03-01T01:00:00+02:00", "2024-02-29 23:00:00 UTC"},
        {"2023-03-01T01:00:00+02:00", "2023-02-28 23:00:00 UTC"},
        {"2000-02-29T00:00:00Z", "2000-02-29 00:00:00 UTC"},
        {"1970-01-01T00:00:00+23:59", "1969-12-31 00:01:00 UTC"},
        {"9999-12-31T23:59:59Z", "9999-12-31 23:59:59 UTC"},
        {"0001-01-01T00:00:00Z", "0001-01-01 00:00:00 UTC"},
    };
    for (const auto& c : cases) EXPECT_EQ(cmd::formatTime(c.in), c.want) << c.in;
}

// Each input is also its expected output, since formatTime hands back text it cannot parse.
TEST(FormatTime, LeavesEverythingElseUnchanged) {
    // Most rows break one rule of an otherwise valid time. The year 1900 is divisible by 4 but is
    // no leap year, second 60 is above the accepted limit of 59, and "+3" fails because a sign is
    // not a digit.
    const std::vector<std::string> cases = {
        "",
        "yesterday",
        "2024-05-01",
        "2024-05-01T13:45:00",         // no zone
        "2024-05-01T13:45Z",           // no seconds
        "2024-05-01 13:45:00Z",        // blank instead of T
        "2024-05-01t13:45:00Z",        // lower-case t
        "2024-05-01T13:45:00z",        // lower-case z
        "2024-05-01T13:45:00.Z",       // empty fraction
        "2024-05-01T13:45:00.1234567890Z",  // ten fraction digits
        "2024-05-01T13:45:00,5Z",
        "2024-05-01T13:45:00+0530",
        "2024-05-01T13:45:00+05",
        "2024-05-01T13:45:00+24:00",
        "2024-05-01T13:45:00+05:60",
        "2024-05-01T13:45:00Z ",
        " 2024-05-01T13:45:00Z",
        "2024-05-01T13:45:00ZZ",
        "2024-5-01T13:45:00Z",
        "24-05-01T13:45:00Z",
        "2024-00-10T00:00:00Z",
        "2024-13-01T00:00:00Z",
        "2024-01-00T00:00:00Z",
        "2024-01-32T00:00:00Z",
        "2024-04-31T00:00:00Z",
        "2024-02-30T00:00:00Z",
        "2023-02-29T00:00:00Z",
        "1900-02-29T00:00:00Z",
        "2024-05-01T24:00:00Z",
        "2024-05-01T23:60:00Z",
        "2024-05-01T23:59:60Z",
        "2024-05-01T+3:45:00Z",
        "2024/05/01T13:45:00Z",
    };
    for (const auto& c : cases) EXPECT_EQ(cmd::formatTime(c), c) << c;
}

struct Sample {
    int64_t ID = 0;
    std::string Name;
    std::optional<std::vector<int64_t>> Tags;
    static constexpr auto jsonFields() {
        return std::tuple{json::field("id", &Sample::ID), json::field("name", &Sample::Name),
                          json::field("tags", &Sample::Tags)};
    }
};

TEST(WriteJSON, RecordIsIndentedWithOneLineBreakAfter) {
    std::ostringstream out;
    Sample s{7, "a<b & c>d", std::nullopt};
    ASSERT_TRUE(cmd::writeJSON(out, s).has_value());
    EXPECT_EQ(out.str(), "{\n  \"id\": 7,\n  \"name\": \"a\\u003cb \\u0026 c\\u003ed\",\n  \"tags\": null\n}\n");

    out.str("");
    s.Tags = std::vector<int64_t>{};
    ASSERT_TRUE(cmd::writeJSON(out, s).has_value());
    EXPECT_NE(out.str().find("\"tags\": []\n"), std::string::npos) << out.str();
}

}  // namespace
