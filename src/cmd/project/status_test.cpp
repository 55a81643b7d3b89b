// `project status`: its exit codes for scripts that poll.
#include <deque>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/project/import.h"
#include "cmd/project/lookup.h"
#include "support/command_fixture.h"

namespace {

using namespace commandtest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// ---------------------------------------------------------------- project status

TEST_F(CommandTest, StatusExitCodes) {
    struct Case {
        std::string body;
        std::vector<std::string> flags;
        int exitCode;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {statusJSON("complete"), {}, 0, "Project 42: complete\n", ""},
        {statusJSON("complete", "all good"), {}, 0, "Project 42: complete\n  all good\n", ""},
        {statusJSON("failed", "bad footprint"), {}, 1, "Project 42: failed\n  bad footprint\n",
         "Error: import failed: bad footprint\n"},
        {statusJSON("failed", ""), {}, 1, "Project 42: failed\n", "Error: import failed\n"},
        {statusJSON("failed"), {}, 1, "Project 42: failed\n", "Error: import failed\n"},
        {statusJSON("processing", "step 2"), {}, 2, "Project 42: processing\n  step 2\n", ""},
        {statusJSON("Complete"), {}, 2, "Project 42: Complete\n", ""},  // case matters
        {statusJSON(""), {}, 2, "Project 42: \n", ""},
        // The line shows the record's id, not the one asked for.
        {statusJSON("complete", nullptr, 77), {}, 0, "Project 77: complete\n", ""},
        {statusJSON("processing"), {"--json"}, 2,
         "{\n  \"projectId\": 42,\n  \"status\": \"processing\",\n  \"message\": null\n}\n", ""},
        {statusJSON("failed", "x<y"), {"--json"}, 1,
         "{\n  \"projectId\": 42,\n  \"status\": \"failed\",\n  \"message\": \"x\\u003cy\"\n}\n",
         "Error: import failed: x<y\n"},
        {statusJSON("complete"), {"--json"}, 0,
         "{\n  \"projectId\": 42,\n  \"status\": \"complete\",\n  \"message\": null\n}\n", ""},
    };
    for (const auto& k : cases) {
        srv.on("GET", "/v1/projects/42/status", ok(k.body));
        std::vector<std::string> words = {"project", "status", "42"};
        words.insert(words.end(), k.flags.begin(), k.flags.end());
        auto r = run(words);
        EXPECT_EQ(r.exitCode, k.exitCode) << k.body;
        EXPECT_EQ(r.out, k.out) << k.body;
        EXPECT_EQ(r.err, k.err) << k.body;
    }
}

TEST_F(CommandTest, StatusByNameAndFailures) {
    srv.on("GET", "/v1/projects?workspace=my-team", ok(R"({"projects":[{"id":42,"name":"my-board"}]})"));
    srv.on("GET", "/v1/projects/42/status", ok(statusJSON("complete")));
    auto byName = run({"project", "status", "my-board", "-w", "my-team"});
    EXPECT_EQ(byName.exitCode, 0) << byName.err;
    EXPECT_THAT(targets(), ElementsAre("GET /v1/projects?workspace=my-team", "GET /v1/projects/42/status"));

    // A failed status call: the API report, exit 1, and no usage text.
    srv.on("GET", "/v1/projects/42/status", status(500, ""));
    auto failed = run({"project", "status", "42"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, "Error: API request returned a non-success response.\nType: API_RESPONSE_ERROR\n"
                          "Request: GET " + srv.url() + "/v1/projects/42/status\nStatus: 500 Internal Server Error\n"
                          "Response: <empty>\nMeaning: the API was reached and returned an application error.\n");

    logOut();
    auto loggedOut = run({"project", "status", "42"});
    EXPECT_EQ(loggedOut.exitCode, 1);
    EXPECT_THAT(loggedOut.err, ::testing::StartsWith("Error: not logged in"));
}

TEST_F(CommandTest, StatusWithNegativeId) {
    srv.on("GET", "/v1/projects/-3/status", ok(statusJSON("importing", nullptr, -3)));
    auto r = direct({"project", "status"}, {"-3"});
    ASSERT_FALSE(r.status);
    const auto* code = r.status.error().as<cmd::exitCodeError>();
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->ExitCode(), 2);
    EXPECT_EQ(r.status.error().text(), "");
    EXPECT_EQ(r.out, "Project -3: importing\n");
    EXPECT_FALSE(r.usageOnFailure);
    EXPECT_THAT(targets(), ElementsAre("GET /v1/projects/-3/status"));
}

// ---------------------------------------------------------------- project watch

}  // namespace
