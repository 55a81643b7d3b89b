// `project watch` and the polling loop it shares with --wait.
#include <deque>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/project/import.h"
#include "cmd/project/lookup.h"
#include "support/command_fixture.h"
#include "support/raw_http_server.h"

namespace {

using namespace commandtest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// ---------------------------------------------------------------- project status
TEST_F(CommandTest, WatchWritesPlainLinesOnAPipe) {
    srv.on("GET", "/v1/projects/42/status", ok(statusJSON("pending")));
    srv.on("GET", "/v1/projects/42/status", ok(statusJSON("Processing", "nets")));
    srv.on("GET", "/v1/projects/42/status", ok(statusJSON("")));
    srv.on("GET", "/v1/projects/42/status", ok(statusJSON("complete")));
    auto r = run({"project", "watch", "42"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "status: pending (0s)\n"
              "status: Processing (2s)\n"
              "status:  (4s)\n"
              "Import complete. (6s)\n");
    EXPECT_THAT(sleeps, ElementsAre(2s, 2s, 2s));
}

TEST_F(CommandTest, WatchDrawsSpinnerOnATerminal) {
    for (int i = 0; i < 5; ++i) srv.on("GET", "/v1/projects/42/status", ok(statusJSON("processing")));
    srv.on("GET", "/v1/projects/42/status", ok(statusJSON("complete")));
    auto r = run({"project", "watch", "42"}, /*stderrTTY=*/true);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err,
              "\r\33[K| Importing... (0s)"
              "\r\33[K/ Importing... (2s)"
              "\r\33[K- Importing... (4s)"
              "\r\33[K\\ Importing... (6s)"
              "\r\33[K| Importing... (8s)"
              "\r\33[KImport complete. (10s)\n");
}

TEST_F(CommandTest, WatchEndsWithImportFailure) {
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
        if (k.tty) srv.on("GET", "/v1/projects/42/status", ok(statusJSON("queued")));
        srv.on("GET", "/v1/projects/42/status", ok(k.body));
        auto r = run({"project", "watch", "42"}, k.tty);
        EXPECT_EQ(r.exitCode, 1) << k.body;
        EXPECT_EQ(r.err, k.err) << k.body;
    }
}

TEST_F(CommandTest, WatchTimesOutBeforeTheNextPoll) {
    srv.onSticky("GET", "/v1/projects/42/status", ok(statusJSON("processing")));
    auto pipe = run({"project", "watch", "42", "--timeout", "1s"});
    EXPECT_EQ(pipe.exitCode, 1);
    EXPECT_EQ(pipe.err, "status: processing (0s)\nError: timed out waiting for import after 1s\n");
    EXPECT_THAT(sleeps, ElementsAre(2s));
    EXPECT_EQ(srv.requests().size(), 1u);

    auto tty = run({"project", "watch", "42", "--timeout", "5s"}, true);
    EXPECT_EQ(tty.exitCode, 1);
    EXPECT_EQ(tty.err,
              "\r\33[K| Importing... (0s)\r\33[K/ Importing... (2s)\r\33[K- Importing... (4s)"
              "Error: timed out waiting for import after 5s\n");
    EXPECT_EQ(srv.requests().size(), 4u);

    // The limit must be exceeded, not just reached: at 4s of a 4s limit the
    // loop still polls.
    auto exact = run({"project", "watch", "42", "--timeout", "4s"});
    EXPECT_EQ(exact.err, "status: processing (0s)\nstatus: processing (2s)\nstatus: processing (4s)\n"
                         "Error: timed out waiting for import after 4s\n");
}

// A watch of project 42 with a 1 s limit against a raw server, on a pipe,
// with the real clock: what it returned and what it wrote to standard error.
struct RawWatch {
    util::Status status;
    std::string err;
};

RawWatch watchWithOneSecond(const testsupport::RawServer& server) {
    auto c = client::Client::New(server.url(), "tok", false, std::cerr);
    testsupport::IsolatedEnv e;
    e.env.stderrIsTTY = [] { return false; };
    auto st = cmd::project::watchStatus(e.env, c, 42, 1s);
    return {std::move(st), e.err.str()};
}

// A poll that hangs ends with the time-out once the grace after the limit
// has passed, not when the server lets go. This server does let go, with a
// finished import, 1.5 s after the 1 s limit and its 5 s grace: a longer
// grace, or none, would take that answer.
TEST(WatchTimeLimit, BoundsAPollInFlight) {
    testsupport::RawServer hung([](const testsupport::RawServer::Conn& c) {
        const std::string body = statusJSON("complete");
        const std::string head = fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", body.size());
        if (!c.send(head + body.substr(0, 10))) return;
        if (c.pause(7500)) c.send(body.substr(10));
    });
    auto [st, err] = watchWithOneSecond(hung);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "timed out waiting for import after 1s");
    EXPECT_EQ(err, "");
    EXPECT_EQ(hung.connections(), 1);
}

// The limit is tested before each poll only: an answer that arrives after
// it, within the grace, still counts, even late in the grace (3.5 s of 5).
TEST(WatchTimeLimit, TakesALateAnswer) {
    testsupport::RawServer slow([](const testsupport::RawServer::Conn& c) {
        c.pause(4500);
        const std::string body = statusJSON("complete");
        c.send(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", body.size(), body));
    });
    auto [st, err] = watchWithOneSecond(slow);
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_EQ(err, "Import complete. (5s)\n");
}

// The grace bounds the whole poll, not each redirect of it: a server that
// answers every poll with a slow redirect to itself (2.5 s a hop, eleven
// hops before the redirect count gives up) ends the watch at the limit and
// its grace, during the third hop.
TEST(WatchTimeLimit, BoundsAPollThroughItsRedirects) {
    testsupport::RawServer looping([](const testsupport::RawServer::Conn& c) {
        if (c.pause(2500))
            c.send("HTTP/1.1 302 Found\r\nLocation: /v1/projects/42/status\r\nContent-Length: 0\r\n\r\n");
    });
    auto [st, err] = watchWithOneSecond(looping);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "timed out waiting for import after 1s");
    EXPECT_EQ(err, "");
    EXPECT_EQ(looping.connections(), 3);
}

TEST_F(CommandTest, WatchWithoutLimitNeverTimesOut) {
    auto c = client::Client::New(srv.url(), "tok", false, std::cerr);
    for (std::chrono::nanoseconds limit : {0ns, std::chrono::nanoseconds(-1min)}) {
        srv.on("GET", "/v1/projects/42/status", ok(statusJSON("processing")));
        srv.on("GET", "/v1/projects/42/status", ok(statusJSON("processing")));
        srv.on("GET", "/v1/projects/42/status", ok(statusJSON("complete")));
        std::ostringstream out, err;
        cmd::Env env(out, err);
        testsupport::setEnvironment(env, {{"XDG_CONFIG_HOME", config.path()}});
        env.stderrIsTTY = [] { return false; };
        // Each pause lasts ten minutes on this clock.
        auto now = cmd::Clock::now();
        env.now = [&] { return now; };
        env.sleep = [&](std::chrono::nanoseconds) { now += 10min; };
        auto st = cmd::project::watchStatus(env, c, 42, limit);
        ASSERT_TRUE(st) << st.error().text();
        EXPECT_EQ(err.str(), "status: processing (0s)\nstatus: processing (10m0s)\nImport complete. (20m0s)\n");
    }
    EXPECT_THAT(srv.unusedStubs(), IsEmpty());

    // The same through the command line.
    srv.on("GET", "/v1/projects/42/status", ok(statusJSON("processing")));
    srv.on("GET", "/v1/projects/42/status", ok(statusJSON("complete")));
    auto r = run({"project", "watch", "42", "--timeout=0s"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(CommandTest, WatchStatusCallFailureIsWrapped) {
    srv.on("GET", "/v1/projects/42/status", ok(statusJSON("processing")));
    srv.on("GET", "/v1/projects/42/status", status(404, R"({"error":"gone","code":"NotFound"})"));
    auto r = run({"project", "watch", "42"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, ::testing::StartsWith("status: processing (0s)\nError: API request returned a non-success response.\n"
                                             "Type: API_RESPONSE_ERROR\nRequest: GET " + srv.url() + "/v1/projects/42/status\n"));
    // No usage text for watch failures.
    EXPECT_THAT(r.err, testing::Not(HasSubstr("Usage:")));

    srv.on("GET", "/v1/projects/42/status", status(404, R"({"error":"gone","code":"NotFound"})"));
    auto c = client::Client::New(srv.url(), "tok", false, std::cerr);
    std::ostringstream out, err;
    cmd::Env env(out, err);
    testsupport::setEnvironment(env, {{"XDG_CONFIG_HOME", config.path()}});
    env.stderrIsTTY = [] { return false; };
    auto st = cmd::project::watchStatus(env, c, 42, 5min);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "watching status: API error 404: gone (NotFound)");
}

TEST_F(CommandTest, WatchByNameAndNegativeId) {
    srv.on("GET", "/v1/projects", ok(R"({"projects":[{"id":-3,"name":"odd"}]})"));
    srv.on("GET", "/v1/projects/-3/status", ok(statusJSON("complete", nullptr, -3)));
    auto r = run({"project", "watch", "odd"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "Import complete. (0s)\n");

    srv.on("GET", "/v1/projects/-3/status", ok(statusJSON("complete", nullptr, -3)));
    auto d = direct({"project", "watch"}, {"-3"});
    EXPECT_TRUE(d.status) << d.status.error().text();
    EXPECT_FALSE(d.usageOnFailure);
    EXPECT_THAT(targets(), ElementsAre("GET /v1/projects", "GET /v1/projects/-3/status", "GET /v1/projects/-3/status"));
}

// Elapsed time is rounded to whole seconds, an exact half up, and measured
// on the injected monotonic clock (a poll's own duration counts).
TEST_F(CommandTest, WatchElapsedTimeRounding) {
    srv.on("GET", "/v1/projects/42/status", ok(statusJSON("processing")));
    srv.on("GET", "/v1/projects/42/status", ok(statusJSON("processing")));
    srv.on("GET", "/v1/projects/42/status", ok(statusJSON("processing")));
    srv.on("GET", "/v1/projects/42/status", ok(statusJSON("complete")));
    auto c = client::Client::New(srv.url(), "tok", false, std::cerr);
    std::ostringstream out, err;
    cmd::Env env(out, err);
    testsupport::setEnvironment(env, {{"XDG_CONFIG_HOME", config.path()}});
    env.stderrIsTTY = [] { return false; };
    const auto t0 = cmd::Clock::now();
    // Readings: start, then one after each poll (no limit: no other reading).
    std::deque<std::chrono::nanoseconds> readings = {0ns, 499ms, 1500ms, 62499ms, 3723500ms};
    env.now = [&] {
        auto d = readings.front();
        if (readings.size() > 1) readings.pop_front();
        return t0 + std::chrono::duration_cast<cmd::Clock::duration>(d);
    };
    env.sleep = [](std::chrono::nanoseconds) {};
    auto st = cmd::project::watchStatus(env, c, 42, 0ns);
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_EQ(err.str(), "status: processing (0s)\nstatus: processing (2s)\nstatus: processing (1m2s)\n"
                         "Import complete. (1h2m4s)\n");
}

}  // namespace
