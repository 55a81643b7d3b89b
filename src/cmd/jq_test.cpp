// --jq on the commands that write JSON: results instead of the record, the
// expression checked before anything is sent, and the exit codes kept.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jq/filter.h"
#include "support/command_fixture.h"
#include "support/jq_skip.h"

namespace {

using namespace commandtest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kWorkspaces =
    R"({"workspaces":[{"id":1,"slug":"my-team","name":"My Team","extra":1},{"id":2,"slug":"acme","name":"Acme"}]})";

TEST_F(CommandTest, JqFiltersTheRecordThatJsonWouldWrite) {
    REQUIRE_LIBJQ();
    struct Case {
        std::vector<std::string> flags;
        std::string out;
    } cases[] = {
        {{"--jq", ".workspaces[].slug"}, "my-team\nacme\n"},  // --jq alone is enough
        {{"--json", "--jq", ".workspaces[].slug"}, "my-team\nacme\n"},
        {{"--jq", ".workspaces[].slug | tojson"}, "\"my-team\"\n\"acme\"\n"},
        {{"--jq=.workspaces | length"}, "2\n"},
        // The record as --json writes it: keys the record does not define are gone.
        {{"--jq", ".workspaces[0]"}, "{\"id\":1,\"slug\":\"my-team\",\"name\":\"My Team\"}\n"},
        {{"--jq", ".workspaces[] | select(.id > 9)"}, ""},
    };
    for (const auto& c : cases) {
        srv.on("GET", "/v1/workspaces", ok(kWorkspaces));
        std::vector<std::string> words = {"workspace", "list"};
        words.insert(words.end(), c.flags.begin(), c.flags.end());
        auto r = run(words);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.flags);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(CommandTest, JqKeepsTheExitCodeOfAStillRunningImport) {
    REQUIRE_LIBJQ();
    srv.on("GET", "/v1/projects/42/status", ok(statusJSON("processing", "step 2")));
    auto r = run({"project", "status", "42", "--jq", ".status, .message"});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(r.out, "processing\nstep 2\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(CommandTest, JqExpressionThatDoesNotCompileFailsBeforeAnyRequest) {
    REQUIRE_LIBJQ();
    // Commands that change something on the platform first among them.
    struct Case {
        std::vector<std::string> command, args, flags;
    } cases[] = {
        {{"project", "bom", "set-part"}, {"1003", "5001"}, {}},
        {{"project", "bom", "set-dnp"}, {"1001", "C3"}, {}},
        {{"issue", "create"}, {"8001"}, {"--title", "Wrong part"}},
        {{"workspace", "list"}, {}, {}},
        {{"project", "status"}, {"42"}, {}},
    };
    for (auto& c : cases) {
        c.flags.insert(c.flags.end(), {"--jq", ".a["});
        auto r = direct(c.command, c.args, c.flags);
        ASSERT_FALSE(r.status) << ::testing::PrintToString(c.command);
        EXPECT_NE(r.status.error().as<jq::CompileError>(), nullptr) << r.status.error().text();
        EXPECT_EQ(r.out, "");
    }
    EXPECT_THAT(targets(), IsEmpty());

    auto viaEntryPoint = run({"workspace", "list", "--jq", "{"});
    EXPECT_EQ(viaEntryPoint.exitCode, 1);
    EXPECT_EQ(viaEntryPoint.out, "");
    EXPECT_THAT(targets(), IsEmpty());
}

TEST_F(CommandTest, JqFailureOnTheAnswerKeepsTheResultsBeforeIt) {
    REQUIRE_LIBJQ();
    srv.on("GET", "/v1/workspaces", ok(kWorkspaces));
    // Results are written as they come: the first is out before the second fails.
    auto r = direct({"workspace", "list"}, {}, {"--jq", ".workspaces[] | .slug, (.id | error)"});
    ASSERT_FALSE(r.status);
    EXPECT_NE(r.status.error().as<jq::RunError>(), nullptr) << r.status.error().text();
    EXPECT_EQ(r.out, "my-team\n");

    // A failed call is reported as it is, the filter never runs.
    srv.on("GET", "/v1/workspaces", status(500, ""));
    auto failed = run({"workspace", "list", "--jq", ".workspaces"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_THAT(failed.err, ::testing::HasSubstr("Type: API_RESPONSE_ERROR\n"));
}

TEST_F(CommandTest, JqStringsReachATerminalOnlyEscaped) {
    REQUIRE_LIBJQ();
    // A workspace name chosen by someone else: OSC retitling, a C1 CSI, a line break.
    constexpr const char* hostile =
        R"({"workspaces":[{"id":1,"slug":"t","name":"My\u001b]0;PWNED\u0007Team\u009b2J\nnext"}]})";
    struct Case {
        bool terminal;
        std::string out;
    } cases[] = {
        {true, "My\\x1b]0;PWNED\\x07Team\\u009b2J\\nnext\n"},
        {false, "My\x1b]0;PWNED\x07Team\xc2\x9b" "2J\nnext\n"},  // piped: the text as it is
    };
    for (const auto& c : cases) {
        srv.on("GET", "/v1/workspaces", ok(hostile));
        auto r = run({"workspace", "list", "--jq", ".workspaces[0].name"}, false, c.terminal);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, c.out) << (c.terminal ? "terminal" : "pipe");
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(CommandTest, JqHaltErrorFailsWithItsMessageShown) {
    REQUIRE_LIBJQ();
    srv.on("GET", "/v1/projects/42/status",
           ok(R"({"projectId":42,"status":"complete","message":"gone\u001b]0;PWNED\u0007\n"})"));
    auto r = run({"project", "status", "42", "--jq", ".status, (.message | halt_error)"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "complete\n");
    EXPECT_EQ(r.err, "Error: gone\\x1b]0;PWNED\\x07\n");

    // A line feed inside the message stays on the report's one line, whether
    // the filter or the input wrote it.
    struct Case {
        std::string message, filter;
    } forged[] = {
        {"", R"("a\nUpdated trellisfab at /usr/bin/trellisfab\n" | halt_error)"},
        {R"(a\nUpdated trellisfab at /usr/bin/trellisfab)", ".message | halt_error"},
    };
    for (const auto& k : forged) {
        srv.on("GET", "/v1/projects/42/status",
               ok(R"({"projectId":42,"status":"complete","message":")" + k.message + R"("})"));
        auto f = run({"project", "status", "42", "--jq", k.filter});
        EXPECT_EQ(f.exitCode, 1) << k.filter;
        EXPECT_EQ(f.out, "") << k.filter;
        EXPECT_EQ(f.err, "Error: a\\nUpdated trellisfab at /usr/bin/trellisfab\n") << k.filter;
    }

    // halt alone ends the results and the command succeeds.
    srv.on("GET", "/v1/workspaces", ok(kWorkspaces));
    auto h = run({"workspace", "list", "--jq", ".workspaces[0].slug, halt, 1"});
    EXPECT_EQ(h.exitCode, 0) << h.err;
    EXPECT_EQ(h.out, "my-team\n");
    EXPECT_EQ(h.err, "");
}

TEST_F(CommandTest, JqModulesAreRefusedBeforeAnyRequest) {
    REQUIRE_LIBJQ();
    for (const char* expression : {"include \"x\"; .", "import \"x\" as x; ."}) {
        auto r = run({"workspace", "list", "--jq", expression});
        EXPECT_EQ(r.exitCode, 1) << expression;
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, ::testing::HasSubstr("--jq does not load jq modules")) << r.err;
    }
    EXPECT_THAT(targets(), IsEmpty());
}

TEST_F(CommandTest, WithoutJqNothingChanges) {
    // Plain --json still writes the indented record, library or not.
    srv.on("GET", "/v1/workspaces", ok(R"({"workspaces":[{"id":1,"slug":"a","name":"A"}]})"));
    auto r = run({"workspace", "list", "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"workspaces\": [\n    {\n      \"id\": 1,\n      \"slug\": \"a\",\n      \"name\": \"A\"\n    }\n  ]\n}\n");
}

}  // namespace
