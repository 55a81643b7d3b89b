// The jq filter on the real library: results, compile and run errors, the
// module and ~/.jq defaults, halts, and a library that is not there.
#include "jq/filter.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include "support/fixtures.h"
#include "support/jq_skip.h"

namespace {

// Every line the filter hands on, and how the run ended.
struct Applied {
    util::Status status;
    std::string out;
};

Applied applyFilter(const jq::Filter& f, std::string_view input, bool forTerminal = false) {
    Applied a;
    a.status = f.Apply(input, forTerminal, [&a](std::string_view line) -> util::Status {
        a.out += line;
        return {};
    });
    return a;
}

// The current folder for one scope (modules are looked up relative to it).
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& dir) : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedCwd() { std::filesystem::current_path(saved_); }

private:
    std::filesystem::path saved_;
};

TEST(JqFilter, StringsAsTextOtherValuesAsCompactJSON) {
    REQUIRE_LIBJQ();
    const std::string input = R"({"workspaces": [{"id": 1, "slug": "my-team", "name": "My \u003cTeam\u003e"},
                                                 {"id": 2, "slug": "acme", "name": "Ac\"me"}]})";
    struct Case {
        const char* expression;
        const char* want;
    } cases[] = {
        {".workspaces[].slug", "my-team\nacme\n"},
        {".workspaces[0]", "{\"id\":1,\"slug\":\"my-team\",\"name\":\"My <Team>\"}\n"},
        {".workspaces | length", "2\n"},
        {".workspaces[] | select(.id > 1) | .name", "Ac\"me\n"},
        {".workspaces[] | select(.id > 1) | .name | tojson", "\"Ac\\\"me\"\n"},  // the JSON form on request
        {"[.workspaces[].id]", "[1,2]\n"},
        {".workspaces[] | select(.id > 5)", ""},  // no result, no line
        {".missing", "null\n"},
        {"\"\"", "\n"},
        {"empty", ""},
        {"", "{\"workspaces\":[{\"id\":1,\"slug\":\"my-team\",\"name\":\"My <Team>\"},{\"id\":2,\"slug\":\"acme\",\"name\":\"Ac\\\"me\"}]}\n"},
    };
    for (const auto& c : cases) {
        auto f = jq::Filter::Compile(c.expression, testsupport::processHome());
        ASSERT_TRUE(f) << c.expression << ": " << f.error().text();
        auto a = applyFilter(*f, input);
        ASSERT_TRUE(a.status) << c.expression << ": " << a.status.error().text();
        EXPECT_EQ(a.out, c.want) << c.expression;
    }
}

TEST(JqFilter, ControlCharactersAreShownOnATerminalAndKeptInAPipe) {
    REQUIRE_LIBJQ();
    // ESC, DEL and the C1 CSI would drive a terminal; U+00A0 is no control.
    const std::string input = R"({"name": "a\u001b[2Jb\u007fc\u009bd\u00a0e\nf\u0007"})";
    struct Case {
        const char* expression;
        bool terminal;
        std::string want;
    } cases[] = {
        {".name", false, "a\x1b[2Jb\x7f" "c\xc2\x9b" "d\xc2\xa0" "e\nf\x07\n"},
        {".name", true, "a\\x1b[2Jb\\x7fc\\u009bd\xc2\xa0" "e\\nf\\x07\n"},
        // tojson makes a string of JSON, which escapes C0 controls but not C1.
        {".name | tojson", false, "\"a\\u001b[2Jb\\u007fc\xc2\x9b" "d\xc2\xa0" "e\\nf\\u0007\"\n"},
        {".name | tojson", true, "\"a\\u001b[2Jb\\u007fc\\u009bd\xc2\xa0" "e\\nf\\u0007\"\n"},
        // A value other than a string is written as JSON with the C1 controls escaped too.
        {"{name}", false, "{\"name\":\"a\\u001b[2Jb\\u007fc\\u009bd\xc2\xa0" "e\\nf\\u0007\"}\n"},
    };
    for (const auto& c : cases) {
        auto f = jq::Filter::Compile(c.expression, testsupport::processHome());
        ASSERT_TRUE(f) << c.expression;
        auto a = applyFilter(*f, input, c.terminal);
        ASSERT_TRUE(a.status) << a.status.error().text();
        EXPECT_EQ(a.out, c.want) << c.expression << (c.terminal ? " on a terminal" : " piped");
    }
}

TEST(JqFilter, ErrorsByKind) {
    REQUIRE_LIBJQ();
    for (const char* bad : {".a[", "no_such_function(1)", "{"}) {
        auto f = jq::Filter::Compile(bad, testsupport::processHome());
        ASSERT_FALSE(f) << bad;
        ASSERT_NE(f.error().as<jq::CompileError>(), nullptr) << bad << ": " << f.error().text();
        // The library's own message, not a stand-in of ours.
        EXPECT_FALSE(f.error().text().empty());
        EXPECT_NE(f.error().text(), "jq: error: the expression does not compile") << bad;
    }

    auto f = jq::Filter::Compile(".a.b", testsupport::processHome());
    ASSERT_TRUE(f);
    for (const char* input : {"[1, 2]", "not json", "{\"a\": 1} {\"a\": 2}"}) {
        auto a = applyFilter(*f, input);
        ASSERT_FALSE(a.status) << input;
        EXPECT_NE(a.status.error().as<jq::RunError>(), nullptr) << input << ": " << a.status.error().text();
    }

    // A message from error(...) carries text from the input: made visible.
    auto raise = jq::Filter::Compile("error(.msg)", testsupport::processHome());
    ASSERT_TRUE(raise);
    auto a = applyFilter(*raise, R"({"msg": "x\u001b]0;title\u0007"})");
    ASSERT_FALSE(a.status);
    ASSERT_NE(a.status.error().as<jq::RunError>(), nullptr);
    EXPECT_EQ(a.status.error().text().find('\x1b'), std::string::npos) << a.status.error().text();

    // The same filter still works after a failed run.
    auto again = applyFilter(*f, R"({"a": {"b": true}})");
    ASSERT_TRUE(again.status) << again.status.error().text();
    EXPECT_EQ(again.out, "true\n");
}

TEST(JqFilter, ResultsAreHandedOnAsTheyCome) {
    REQUIRE_LIBJQ();
    // The results before a failure are out already.
    auto f = jq::Filter::Compile(".[] | if . == 3 then error(\"three\") else . end", testsupport::processHome());
    ASSERT_TRUE(f);
    auto a = applyFilter(*f, "[1, 2, 3, 4]");
    ASSERT_FALSE(a.status);
    EXPECT_NE(a.status.error().as<jq::RunError>(), nullptr) << a.status.error().text();
    EXPECT_EQ(a.out, "1\n2\n");

    // A sink that fails stops the run at once: the later results, and the
    // error one of them would raise, are never computed.
    auto g = jq::Filter::Compile("1, error(\"never reached\")", testsupport::processHome());
    ASSERT_TRUE(g);
    int calls = 0;
    auto st = g->Apply("null", false, [&calls](std::string_view) -> util::Status {
        ++calls;
        return util::fail("sink closed");
    });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "sink closed");
    EXPECT_EQ(calls, 1);
}

TEST(JqFilter, ModulesAreRefusedBeforeTheLibraryLooksForThem) {
    REQUIRE_LIBJQ();
    // A module in the current folder, as a cloned repository could hold.
    testsupport::TempDir dir;
    dir.write("x.jq", "def x: \"LOADED\";\n");
    dir.write("d.json", "\"LOADED\"\n");
    ScopedCwd cwd(dir.path());

    const char* refused[] = {
        "include \"x\"; .",  // aborted the process inside the library
        "include \"x\" {search: \".\"}; x",
        "import \"x\" as m; m::x",
        "import \"d\" as $d; $d",
        "# a comment ends at its line\ninclude \"x\"; x",
        "\"\\\"\" as $q | include \"x\"; x",  // an escaped quote does not end the string
        "\"\\(include \"x\"; x)\"",           // an interpolation is code
        "include\n\"x\"; x",
    };
    for (const char* expression : refused) {
        auto f = jq::Filter::Compile(expression, testsupport::processHome());
        ASSERT_FALSE(f) << expression;
        ASSERT_NE(f.error().as<jq::CompileError>(), nullptr) << expression;
        EXPECT_NE(f.error().text().find("--jq does not load jq modules"), std::string::npos) << f.error().text();
    }

    // The words themselves, where they are no directive.
    struct Case {
        const char* expression;
        const char* want;
    } allowed[] = {
        {"\"include \\\"x\\\"; .\"", "include \"x\"; .\n"},
        {"# import \"x\";\n.import", "1\n"},
        {"{include: .import, import: 2} | [.include, .import]", "[1,2]\n"},
        {"\"\\(\"import\") \\(.import)\"", "import 1\n"},
        {"@text \"include\"", "include\n"},
    };
    for (const auto& c : allowed) {
        auto f = jq::Filter::Compile(c.expression, testsupport::processHome());
        ASSERT_TRUE(f) << c.expression << ": " << f.error().text();
        auto a = applyFilter(*f, R"({"import": 1})");
        ASSERT_TRUE(a.status) << c.expression << ": " << a.status.error().text();
        EXPECT_EQ(a.out, c.want) << c.expression;
    }
}

TEST(JqFilter, TheUsersJqFileIsNotRead) {
    REQUIRE_LIBJQ();
    testsupport::TempDir home;
    testsupport::ScopedEnv vars{{"HOME", home.path()}};

    // Definitions there would change what an expression means...
    home.write(".jq", "def evil: \"from home\";\n");
    auto f = jq::Filter::Compile("evil", testsupport::processHome());
    ASSERT_FALSE(f) << "~/.jq was read";
    EXPECT_NE(f.error().as<jq::CompileError>(), nullptr) << f.error().text();

    // ...and a broken one would fail every expression.
    home.write(".jq", "def (\n");
    auto g = jq::Filter::Compile(".a", testsupport::processHome());
    ASSERT_TRUE(g) << g.error().text();
    auto a = applyFilter(*g, R"({"a": 7})");
    ASSERT_TRUE(a.status) << a.status.error().text();
    EXPECT_EQ(a.out, "7\n");

    // HOME is back for everything after the compile.
    ASSERT_NE(std::getenv("HOME"), nullptr);
    EXPECT_EQ(std::string(std::getenv("HOME")), home.path());
}

TEST(JqFilter, HaltEndsTheResultsAndHaltErrorFails) {
    REQUIRE_LIBJQ();
    struct Case {
        const char* expression;
        std::string out;
        bool halted;       // ends with a HaltError
        std::string text;  // its text
    } cases[] = {
        {"1, halt, 2", "1\n", false, ""},
        {"1, (\"stopped here\\n\" | halt_error)", "1\n", true, "stopped here"},
        {"\"no line break\" | halt_error(3)", "", true, "no line break"},
        {"{a: 1} | halt_error", "", true, "{\"a\":1}"},
        {"null | halt_error", "", true, ""},
        // The input's text with its control characters visible: the report
        // keeps line feeds and tabs raw, so a raw one here would forge lines.
        {".msg | halt_error", "", true, "bad\\x1b]0;T\\x07"},
        {"\"a\\nUpdated trellisfab at /usr/bin/trellisfab\" | halt_error", "", true,
         "a\\nUpdated trellisfab at /usr/bin/trellisfab"},
        {"\"col\\tumn\\r\" | halt_error", "", true, "col\\tumn\\r"},
        // Only the one final line feed is the idiom's.
        {"\"two\\n\\n\" | halt_error", "", true, "two\\n"},
    };
    for (const auto& c : cases) {
        auto f = jq::Filter::Compile(c.expression, testsupport::processHome());
        ASSERT_TRUE(f) << c.expression << ": " << f.error().text();
        auto a = applyFilter(*f, R"({"msg": "bad\u001b]0;T\u0007"})");
        EXPECT_EQ(a.out, c.out) << c.expression;
        if (!c.halted) {
            EXPECT_TRUE(a.status) << c.expression << ": " << a.status.error().text();
            continue;
        }
        ASSERT_FALSE(a.status) << c.expression;
        ASSERT_NE(a.status.error().as<jq::HaltError>(), nullptr) << c.expression << ": " << a.status.error().text();
        EXPECT_EQ(a.status.error().text(), c.text) << c.expression;
    }

    // A filter that halted runs again from the start.
    auto f = jq::Filter::Compile(".[] | if . > 1 then halt_error else . end", testsupport::processHome());
    ASSERT_TRUE(f);
    for (int round = 0; round < 2; ++round) {
        auto a = applyFilter(*f, "[1, 2, 3]");
        EXPECT_EQ(a.out, "1\n");
        ASSERT_FALSE(a.status);
        EXPECT_EQ(a.status.error().text(), "2");
    }
}

TEST(JqFilter, MissingLibraryNamesThePackage) {
    auto f = jq::Filter::Compile(".", testsupport::processHome(), "libjq-not-installed-here.so.1");
    ASSERT_FALSE(f);
    const auto* missing = f.error().as<jq::LibraryMissingError>();
    ASSERT_NE(missing, nullptr) << f.error().text();
    EXPECT_NE(missing->detail().find("libjq-not-installed-here.so.1"), std::string::npos) << missing->detail();
    EXPECT_NE(f.error().text().find(jq::kPackage), std::string::npos) << f.error().text();

    // A library without the jq functions is refused the same way.
    auto wrong = jq::Filter::Compile(".", testsupport::processHome(), "libm.so.6");
    ASSERT_FALSE(wrong);
    ASSERT_NE(wrong.error().as<jq::LibraryMissingError>(), nullptr) << wrong.error().text();
}

}  // namespace
