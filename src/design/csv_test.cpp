#include "design/csv.h"

#include <gtest/gtest.h>

namespace design {
namespace {

using Rows = std::vector<std::vector<std::string>>;

TEST(DesignCsv, SeparatorsQuotesAndLineEnds) {
    struct Case {
        const char* name;
        std::string text;
        Rows want;
    };
    const Case cases[] = {
        {"commas, trimmed", "Ref , Value\nR1, 10k \n", {{"Ref", "Value"}, {"R1", "10k"}}},
        {"semicolons, blank rows left out", "Ref;Value\n\nR1;10k\n;\n", {{"Ref", "Value"}, {"R1", "10k"}}},
        {"tabs", "Ref\tValue\nR1\t10k", {{"Ref", "Value"}, {"R1", "10k"}}},
        {"a comma inside quotes does not decide", "\"a,b\";c\n", {{"a,b", "c"}}},
        {"quoted fields keep blanks, doubled quotes, line breaks; CRLF and lone CR",
         "\xEF\xBB\xBF\" x \",\"say \"\"hi\"\"\",\"two\nlines\"\r\nR1,2\rR2,3",
         {{" x ", "say \"hi\"", "two\nlines"}, {"R1", "2"}, {"R2", "3"}}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        auto rows = readCsv(c.text);
        ASSERT_TRUE(rows) << c.name << ": " << rows.error().text();
        EXPECT_EQ(*rows, c.want) << c.name;
    }
}

TEST(DesignCsv, RefusesUnterminatedAndOversizedTables) {
    auto open = readCsv("a,b\n\"c,d\n");
    ASSERT_FALSE(open);
    EXPECT_EQ(open.error().text(), "unterminated quoted field starting on line 2");
    auto large = readCsv("a,b,c", {.maxBytes = 4});
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error().text(), "larger than 0 MiB, not read");
    auto wide = readCsv("a,b,c,d,e,f\n", {.maxFields = 3});
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error().text(), "more than 3 fields, not read");
}

}  // namespace
}  // namespace design
