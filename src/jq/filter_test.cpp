// The jq filter on the real library: results, compile and run errors, and a
// library that is not there.
#include "jq/filter.h"

#include <gtest/gtest.h>
#include "support/jq_skip.h"

namespace {

TEST(JqFilter, ResultsOnePerLineAsCompactJSON) {
    REQUIRE_LIBJQ();
    const std::string input = R"({"workspaces": [{"id": 1, "slug": "my-team", "name": "My \u003cTeam\u003e"},
                                                 {"id": 2, "slug": "acme", "name": "Ac\"me"}]})";
    struct Case {
        const char* expression;
        const char* want;
    } cases[] = {
        {".workspaces[].slug", "\"my-team\"\n\"acme\"\n"},
        {".workspaces[0]", "{\"id\":1,\"slug\":\"my-team\",\"name\":\"My <Team>\"}\n"},
        {".workspaces | length", "2\n"},
        {".workspaces[] | select(.id > 1) | .name", "\"Ac\\\"me\"\n"},
        {"[.workspaces[].id]", "[1,2]\n"},
        {".workspaces[] | select(.id > 5)", ""},  // no result, no line
        {".missing", "null\n"},
        {"empty", ""},
        {"", "{\"workspaces\":[{\"id\":1,\"slug\":\"my-team\",\"name\":\"My <Team>\"},{\"id\":2,\"slug\":\"acme\",\"name\":\"Ac\\\"me\"}]}\n"},
    };
    for (const auto& c : cases) {
        auto f = jq::Filter::Compile(c.expression);
        ASSERT_TRUE(f) << c.expression << ": " << f.error().text();
        auto out = f->Apply(input);
        ASSERT_TRUE(out) << c.expression << ": " << out.error().text();
        EXPECT_EQ(*out, c.want) << c.expression;
    }
}

TEST(JqFilter, ControlCharactersComeOutEscaped) {
    REQUIRE_LIBJQ();
    // ESC, DEL and the C1 CSI would drive a terminal; U+00A0 is no control.
    auto f = jq::Filter::Compile(".name");
    ASSERT_TRUE(f);
    auto out = f->Apply(R"({"name": "a\u001b[2Jb\u007fc\u009bd\u00a0e"})");
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(*out, "\"a\\u001b[2Jb\\u007fc\\u009bd\xC2\xA0" "e\"\n");
}

TEST(JqFilter, ErrorsByKind) {
    REQUIRE_LIBJQ();
    for (const char* bad : {".a[", "no_such_function(1)", "{"}) {
        auto f = jq::Filter::Compile(bad);
        ASSERT_FALSE(f) << bad;
        ASSERT_NE(f.error().as<jq::CompileError>(), nullptr) << bad << ": " << f.error().text();
        // The library's own message, not a stand-in of ours.
        EXPECT_FALSE(f.error().text().empty());
        EXPECT_NE(f.error().text(), "jq: error: the expression does not compile") << bad;
    }

    auto f = jq::Filter::Compile(".a.b");
    ASSERT_TRUE(f);
    struct Case {
        const char* input;
    } runFailures[] = {{"[1, 2]"}, {"not json"}, {"{\"a\": 1} {\"a\": 2}"}};
    for (const auto& c : runFailures) {
        auto out = f->Apply(c.input);
        ASSERT_FALSE(out) << c.input;
        EXPECT_NE(out.error().as<jq::RunError>(), nullptr) << c.input << ": " << out.error().text();
    }

    // A message from error(...) carries text from the input: made visible.
    auto raise = jq::Filter::Compile("error(.msg)");
    ASSERT_TRUE(raise);
    auto out = raise->Apply(R"({"msg": "x\u001b]0;title\u0007"})");
    ASSERT_FALSE(out);
    ASSERT_NE(out.error().as<jq::RunError>(), nullptr);
    EXPECT_EQ(out.error().text().find('\x1b'), std::string::npos) << out.error().text();

    // The same filter still works after a failed run.
    auto again = f->Apply(R"({"a": {"b": true}})");
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(*again, "true\n");
}

TEST(JqFilter, MissingLibraryNamesThePackage) {
    auto f = jq::Filter::Compile(".", "libjq-not-installed-here.so.1");
    ASSERT_FALSE(f);
    const auto* missing = f.error().as<jq::LibraryMissingError>();
    ASSERT_NE(missing, nullptr) << f.error().text();
    EXPECT_NE(missing->detail().find("libjq-not-installed-here.so.1"), std::string::npos) << missing->detail();
    EXPECT_NE(f.error().text().find(jq::kPackage), std::string::npos) << f.error().text();

    // A library without the jq functions is refused the same way.
    auto wrong = jq::Filter::Compile(".", "libm.so.6");
    ASSERT_FALSE(wrong);
    ASSERT_NE(wrong.error().as<jq::LibraryMissingError>(), nullptr) << wrong.error().text();
}

}  // namespace
