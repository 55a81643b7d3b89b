#include "json/record.h"

#include <gtest/gtest.h>

namespace {

struct inner {
    int64_t ID = 0;
    std::string Email;
    static constexpr auto jsonFields() {
        return std::tuple{json::field("id", &inner::ID), json::field("email", &inner::Email)};
    }
};

struct rec {
    int64_t ID = 0;
    std::string Name;
    std::optional<std::string> Note;
    std::optional<std::vector<inner>> Items;
    double Value = 0;
    static constexpr auto jsonFields() {
        return std::tuple{json::field("id", &rec::ID), json::field("name", &rec::Name),
                          json::field("note", &rec::Note), json::field("items", &rec::Items),
                          json::field("value", &rec::Value)};
    }
};

TEST(Record, RoundTripKeepsDeclarationOrderAndNulls) {
    auto r = json::decode<rec>(R"({"value": 100.0, "name": "a<b & c>d", "id": 7, "extra": 1} trailing)");
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(json::encodeIndent(*r),
              "{\n  \"id\": 7,\n  \"name\": \"a\\u003cb \\u0026 c\\u003ed\",\n  \"note\": null,\n  \"items\": null,\n  \"value\": 100\n}");
}

}  // namespace
