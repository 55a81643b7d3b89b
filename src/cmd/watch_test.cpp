// `project status` exit codes, `project watch` and the shared polling loop.
#include <deque>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/handlers.h"
#include "cmd/projects.h"
#include "project_fixture.h"

namespace {

using namespace projecttest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Builds a status body. A null message becomes JSON null, which the commands treat differently
// from an empty string. Both texts are pasted in unescaped, so they must not hold quotes or
// backslashes.
std::string statusJSON(const std::string& status, const char* message = nullptr, int64_t id = 42) {
    std::string m = message ? "\"" + std::string(message) + "\"" : "null";
    return R"({"projectId":)" + std::to_string(id) + R"(,"status":")" + status + R"(","message":)" + m + "}";
}

// ---------------------------------------------------------------- project status

TEST_F(ProjectCommandTest, StatusExitCodes) {
    // One status answer and what the command must make of it: body is served by the server, flags
    // follow the project id on the command line, and both output streams are compared whole.
    struct Case {
        std::string body;
        std::vector<std::string> flags;
        int exitCode;
        std::string out;
        std::string err;
    };
    // Only the exact words "complete" and "failed" give 0 and 1; any other status, even an empty
    // one, gives 2 and no error line. An empty message is dropped from both the output and the
    // error, just as a null one is. With --json the record goes to stdout, but the exit code and
    // the error line stay the same.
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
    // Each round queues one answer and uses it up, so the next round gets its own body; the check
    // after the loop would show an answer left over.
    for (const auto& k : cases) {
        srv.on("GET", "/v1/projects/42/status", ok(k.body));
        std::vector<std::string> words = {"project", "status", "42"};
        words.insert(words.end(), k.flags.begin(), k.flags.end());
        auto r = run(words);
        EXPECT_EQ(r.exitCode, k.exitCode) << k.body;
        EXPECT_EQ(r.out, k.out) << k.body;
        EXPECT_EQ(r.err, k.err) << k.body;
    }
    EXPECT_THAT(srv.unusedStubs(), IsEmpty());
}

// A name costs one extra request: the project list of the workspace given with -w is fetched
// first, and the id found there (42) goes into the status path.
TEST_F(ProjectCommandTest, StatusByNameAndFailures) {
    srv.on("GET", "/v1/projects?workspace=my-team", ok(R"({"projects":[{"id":42,"name":"my-board"}]})"));
    srv.on("GET", "/v1/projects/42/status", ok(statusJSON("complete")));
    auto byName = run({"project", "status", "my-board", "-w", "my-team"});
    EXPECT_EQ(byName.exitCode, 0) << byName.err;
    EXPECT_THAT(targets(), ElementsAre("GET /v1/projects?workspace=my-team", "GET /v1/projects/42/status"));

    // A failed status call: the API report, exit 1, and no usage text.
    srv.on("GET", "/v1/projects/42/status", status(500, ""));
    // A numeric argument needs no list call, so the failing status answer is the only one queued
    // for this run.
    auto failed = run({"project", "status", "42"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, "Error: API request returned a non-success response.\nType: API_RESPONSE_ERROR\n"
                          "Request: GET " + srv.url() + "/v1/projects/42/status\nStatus: 500 Internal Server Error\n"
                          "Response: <empty>\nMeaning: the API was reached and returned an application error.\n");

    // Without credentials the command stops while building its client, so no answer is queued for
    // this run.
    logOut();
    auto loggedOut = run({"project", "status", "42"});
    EXPECT_EQ(loggedOut.exitCode, 1);
    EXPECT_THAT(loggedOut.err, ::testing::StartsWith("Error: not logged in"));
}

// Hands the handler itself to direct() so that the returned error can be examined, not just the
// printed result. The argument -3 must be taken as an id and not looked up as a name, which the
// single request at the end proves.
TEST_F(ProjectCommandTest, StatusWithNegativeId) {
    srv.on("GET", "/v1/projects/-3/status", ok(statusJSON("importing", nullptr, -3)));
    auto r = direct(cmd::runProjectStatus, {"-3"});
    ASSERT_FALSE(r.status);
    // The exit code travels inside the error, so the error must still be convertible to its
    // concrete type after passing through util::fail.
    const auto* code = r.status.error().as<cmd::exitCodeError>();
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->ExitCode(), 2);
    // The text is empty because an unfinished import is not reported as an error; only the code
    // tells the caller.
    EXPECT_EQ(r.status.error().text(), "");
    EXPECT_EQ(r.out, "Project -3: importing\n");
    EXPECT_FALSE(r.usageOnFailure);
    EXPECT_THAT(targets(), ElementsAre("GET /v1/projects/-3/status"));
}

// ---------------------------------------------------------------- project watch

TEST_F(ProjectCommandTest, WatchWritesPlainLinesOnAPipe) {
    // Answers queued for the same path are served in the order they were added. The loop goes on
    // after "Processing" and after an empty status, and it leaves out the message "nets" because
    // progress lines show only status and time.
    srv.on("GET", "/v1/projects/42/status", ok(statusJSON("pending")));
    srv.on("GET", "/v1/projects/42/status", ok(statusJSON("Processing", "nets")));
    srv.on("GET", "/v1/projects/42/status", ok(statusJSON("")));
    srv.on("GET", "/v1/projects/42/status", ok(statusJSON("complete")));
    auto r = run({"project", "watch", "42"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Progress and the closing line go to stderr, so stdout stays empty for watch.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "status: pending (0s)\n"
              "status: Processing (2s)\n"
              "status:  (4s)\n"
              "Import complete. (6s)\n");
    // Four polls need three pauses: the loop returns on "complete" without sleeping again.
    EXPECT_THAT(sleeps, ElementsAre(2s, 2s, 2s));
    EXPECT_THAT(srv.unusedStubs(), IsEmpty());
}

TEST_F(ProjectCommandTest, WatchDrawsSpinnerOnATerminal) {
    // Five unfinished answers are one more than there are spinner frames, so the fifth poll (index
    // 4, and 4 % 4 = 0) must show the first frame again.
    for (int i = 0; i < 5; ++i) srv.on("GET", "/v1/projects/42/status", ok(statusJSON("processing")));
    srv.on("GET", "/v1/projects/42/status", ok(statusJSON("complete")));
    auto r = run({"project", "watch", "42"}, /*stderrTTY=*/true);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Each piece starts by clearing the line, and only the last one ends in a newline. The times
    // grow by the two-second pause because the test clock advances with each sleep.
    EXPECT_EQ(r.err,
              "\r\33[K| Importing... (0s)"
              "\r\33[K/ Importing... (2s)"
              "\r\33[K- Importing... (4s)"
              "\r\33[K\\ Importing... (6s)"
              "\r\33[K| Importing... (8s)"
              "\r\33[KImport complete. (10s)\n");
}

// Unlike project status, watch keeps the colon when the message is present but empty; only a null
// message drops it.
TEST_F(ProjectCommandTest, WatchEndsWithImportFailure) {
    struct Case {
        std::string body;
        bool tty;
        std::string err;
    };
    const Case cases[] = {
        {statusJSON("failed", "no board outline"), false, "Error: import failed: no board outline\n"},
        {statusJSON("failed", ""), false, "Error: import failed: \n"},  // present but empty message
        {statusJSON("failed"), false, "Error: import failed\n"},
        // On a terminal the report follows the unfinished spinner line.
        {statusJSON("failed"), true, "\r\33[K| Importing... (0s)Error: import failed\n"},
    };
    for (const auto& k : cases) {
        // The terminal case needs an unfinished answer first, since a spinner frame is drawn only
        // when a poll finds the import still going.
        if (k.tty) srv.on("GET", "/v1/projects/42/status", ok(statusJSON("queued")));
        srv.on("GET", "/v1/projects/42/status", ok(k.body));
        auto r = run({"project", "watch", "42"}, k.tty);
        EXPECT_EQ(r.exitCode, 1) << k.body;
        EXPECT_EQ(r.err, k.err) << k.body;
    }
    EXPECT_THAT(srv.unusedStubs(), IsEmpty());
}

TEST_F(ProjectCommandTest, WatchTimesOutBeforeTheNextPoll) {
    // A sticky answer serves any number of requests, which suits runs that end by timeout and not
    // by a final status.
    srv.onSticky("GET", "/v1/projects/42/status", ok(statusJSON("processing")));
    // The first poll comes at 0s and the loop then sleeps its full 2s. At 2s the 1s limit is
    // exceeded, so the run ends without a second request.
    auto pipe = run({"project", "watch", "42", "--timeout", "1s"});
    EXPECT_EQ(pipe.exitCode, 1);
    EXPECT_EQ(pipe.err, "status: processing (0s)\nError: timed out waiting for import after 1s\n");
    EXPECT_THAT(sleeps, ElementsAre(2s));
    EXPECT_EQ(srv.requests().size(), 1u);

    // Polls come at 0s, 2s and 4s; the check at 6s is the first one past the 5s limit.
    auto tty = run({"project", "watch", "42", "--timeout", "5s"}, true);
    EXPECT_EQ(tty.exitCode, 1);
    EXPECT_EQ(tty.err,
              "\r\33[K| Importing... (0s)\r\33[K/ Importing... (2s)\r\33[K- Importing... (4s)"
              "Error: timed out waiting for import after 5s\n");
    // The server's count covers the whole test: one request from the first run plus three from
    // this one.
    EXPECT_EQ(srv.requests().size(), 4u);

    // The limit must be exceeded, not just reached: at 4s of a 4s limit the
    // loop still polls.
    auto exact = run({"project", "watch", "42", "--timeout", "4s"});
    // At 4s the comparison 4 > 4 is false, so a third poll is made; the check at 6s ends the run.
    EXPECT_EQ(exact.err, "status: processing (0s)\nstatus: processing (2s)\nstatus: processing (4s)\n"
                         "Error: timed out waiting for import after 4s\n");
}

// Calls the loop directly because its limit can then be negative as well as zero. Both values must
// turn the time check off.
TEST_F(ProjectCommandTest, WatchWithoutLimitNeverTimesOut) {
    auto c = client::Client::New(srv.url(), "tok", false, std::cerr);
    for (std::chrono::nanoseconds limit : {0ns, std::chrono::nanoseconds(-1min)}) {
        srv.on("GET", "/v1/projects/42/status", ok(statusJSON("processing")));
        srv.on("GET", "/v1/projects/42/status", ok(statusJSON("processing")));
        srv.on("GET", "/v1/projects/42/status", ok(statusJSON("complete")));
        std::ostringstream out, err;
        cmd::Env env(out, err);
        env.stderrIsTTY = [] { return false; };
        // Each pause lasts ten minutes on this clock.
        auto now = cmd::Clock::now();
        // Both functions share the local variable now, so time moves only when the loop pauses:
        // the polls fall at 0, 10 and 20 minutes.
        env.now = [&] { return now; };
        env.sleep = [&](std::chrono::nanoseconds) { now += 10min; };
        auto st = cmd::watchStatus(env, c, 42, limit);
        ASSERT_TRUE(st) << st.error().text();
        EXPECT_EQ(err.str(), "status: processing (0s)\nstatus: processing (10m0s)\nImport complete. (20m0s)\n");
    }
    // Two rounds of three answers each must all have been fetched; a run cut short by a timeout
    // would leave some behind.
    EXPECT_THAT(srv.unusedStubs(), IsEmpty());

    // The same through the command line.
    srv.on("GET", "/v1/projects/42/status", ok(statusJSON("processing")));
    srv.on("GET", "/v1/projects/42/status", ok(statusJSON("complete")));
    // An explicit zero on the command line must also mean no limit, not an immediate timeout.
    auto r = run({"project", "watch", "42", "--timeout=0s"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// A failed poll ends the watch at once, without a retry, even after an earlier poll succeeded.
TEST_F(ProjectCommandTest, WatchStatusCallFailureIsWrapped) {
    srv.on("GET", "/v1/projects/42/status", ok(statusJSON("processing")));
    srv.on("GET", "/v1/projects/42/status", status(404, R"({"error":"gone","code":"NotFound"})"));
    auto r = run({"project", "watch", "42"});
    EXPECT_EQ(r.exitCode, 1);
    // The printed report starts with the API error itself and does not show the "watching status"
    // prefix; the direct call below checks that prefix.
    EXPECT_THAT(r.err, ::testing::StartsWith("status: processing (0s)\nError: API request returned a non-success response.\n"
                                             "Type: API_RESPONSE_ERROR\nRequest: GET " + srv.url() + "/v1/projects/42/status\n"));
    // No usage text for watch failures.
    EXPECT_THAT(r.err, testing::Not(HasSubstr("Usage:")));

    // The first run used up the earlier 404, so another is queued for the direct call.
    srv.on("GET", "/v1/projects/42/status", status(404, R"({"error":"gone","code":"NotFound"})"));
    auto c = client::Client::New(srv.url(), "tok", false, std::cerr);
    std::ostringstream out, err;
    cmd::Env env(out, err);
    env.stderrIsTTY = [] { return false; };
    auto st = cmd::watchStatus(env, c, 42, 5min);
    ASSERT_FALSE(st);
    // The prefix comes from the wrap in watchStatus, and the rest is the API error's own text,
    // built from the status code and the two fields of the body.
    EXPECT_EQ(st.error().text(), "watching status: API error 404: gone (NotFound)");
}

// Watches the same project twice, once by name and once by its negative id. The target list at the
// end shows that only the name leads to a project list request.
TEST_F(ProjectCommandTest, WatchByNameAndNegativeId) {
    // No workspace is given here, so the list is requested without a query.
    srv.on("GET", "/v1/projects", ok(R"({"projects":[{"id":-3,"name":"odd"}]})"));
    srv.on("GET", "/v1/projects/-3/status", ok(statusJSON("complete", nullptr, -3)));
    auto r = run({"project", "watch", "odd"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // When the first answer is already "complete", no progress line precedes the closing one.
    EXPECT_EQ(r.err, "Import complete. (0s)\n");

    srv.on("GET", "/v1/projects/-3/status", ok(statusJSON("complete", nullptr, -3)));
    auto d = direct(cmd::runProjectWatch, {"-3"});
    EXPECT_TRUE(d.status) << d.status.error().text();
    EXPECT_FALSE(d.usageOnFailure);
    EXPECT_THAT(targets(), ElementsAre("GET /v1/projects", "GET /v1/projects/-3/status", "GET /v1/projects/-3/status"));
}

// Elapsed time is rounded to whole seconds, an exact half up, and measured
// on the injected monotonic clock (a poll's own duration counts).
TEST_F(ProjectCommandTest, WatchElapsedTimeRounding) {
    srv.on("GET", "/v1/projects/42/status", ok(statusJSON("processing")));
    srv.on("GET", "/v1/projects/42/status", ok(statusJSON("processing")));
    srv.on("GET", "/v1/projects/42/status", ok(statusJSON("processing")));
    srv.on("GET", "/v1/projects/42/status", ok(statusJSON("complete")));
    auto c = client::Client::New(srv.url(), "tok", false, std::cerr);
    std::ostringstream out, err;
    cmd::Env env(out, err);
    env.stderrIsTTY = [] { return false; };
    const auto t0 = cmd::Clock::now();
    // Readings: start, then one after each poll (no limit: no other reading).
    std::deque<std::chrono::nanoseconds> readings = {0ns, 499ms, 1500ms, 62499ms, 3723500ms};
    // Hands out one reading per call and keeps the last one, so the deque is never empty when
    // front() is called. An added clock read in the loop would shift the later readings and change
    // the expected times.
    env.now = [&] {
        auto d = readings.front();
        if (readings.size() > 1) readings.pop_front();
        // The clock's own duration may be coarser than nanoseconds, which makes the explicit cast
        // necessary.
        return t0 + std::chrono::duration_cast<cmd::Clock::duration>(d);
    };
    // The pause leaves time alone, so the elapsed times come from the readings only.
    env.sleep = [](std::chrono::nanoseconds) {};
    auto st = cmd::watchStatus(env, c, 42, 0ns);
    ASSERT_TRUE(st) << st.error().text();
    // With half a second added and the rest cut off, 499ms gives 0s, 1500ms gives 2s, 62499ms
    // gives 62s (1m2s) and 3723500ms gives 3724s (1h2m4s).
    EXPECT_EQ(err.str(), "status: processing (0s)\nstatus: processing (2s)\nstatus: processing (1m2s)\n"
                         "Import complete. (1h2m4s)\n");
}

}  // namespace
