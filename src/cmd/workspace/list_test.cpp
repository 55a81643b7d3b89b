// `workspace list`: the table, the empty message, JSON output, and what a
// failure shows (usage text, then the report).
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/command.h"
#include "cmd/env.h"
#include "cmd/root.h"
#include "support/harness.h"
#include "support/scripted_server.h"

using namespace testsupport;
using ::testing::IsEmpty;

namespace {

std::string workspaceListUsage() {
    IsolatedEnv e;
    auto root = cmd::NewRootCommand(e.env);
    cli::Command* ws = root->findChild("workspace");
    cli::Command* list = ws ? ws->findChild("list") : nullptr;
    return list ? cli::usageText(*list) : "<no workspace list command>";
}

// Gives each test its own scripted server and configuration folder, with a logged-in user in it.
class WorkspaceList : public ::testing::Test {
protected:
    // The credentials carry the server's address, which is how a command run without --api-url
    // reaches it.
    void SetUp() override { writeCredentials(config.path(), makeJWT(R"({"sub":"u1"})"), srv.url()); }
    // An answer that was queued but not fetched fails the test, so a request that was expected and
    // not made is noticed.
    void TearDown() override { EXPECT_THAT(srv.unusedStubs(), IsEmpty()); }

    RunResult run(std::vector<std::string> extra = {}) {
        std::vector<std::string> words = {"workspace", "list"};
        words.insert(words.end(), extra.begin(), extra.end());
        InProcessOptions o;
        // Points the configuration at the temporary folder, so the credentials of whoever runs the
        // tests are not used.
        o.env = {{"XDG_CONFIG_HOME", config.path()}, {"TRELLISFAB_API_URL", ""}};
        return runInProcess(words, o);
    }

    ScriptedServer srv;
    TempDir config;
};

}  // namespace

// The slug column is 20 code points wide, followed by one space. A slug of exactly 20 gets no
// padding, and a longer one is not cut but pushes its name to the right. "équipe-ß" has 8 code
// points but 10 bytes, so it gets 12 spaces of padding and then the separator; its missing name
// prints as nothing.
TEST_F(WorkspaceList, TableInServerOrderPaddedByCodePoints) {
    srv.on("GET", "/v1/workspaces",
           reply(200, R"({"workspaces":[)"
                      R"({"id":3,"slug":"zeta","name":"Zeta Team","extra":true},)"
                      R"({"id":1,"slug":"exactly-twenty-chars","name":"Twenty"},)"
                      R"({"id":2,"slug":"a-slug-longer-than-twenty","name":"Long"},)"
                      R"({"id":4,"slug":"équipe-ß"},)"
                      R"({"id":5,"slug":"alpha","name":"Ünïcödé & <Co>"}]})"));
    // Surplus words after the command are accepted and have no effect on the request or the table.
    auto r = run({"ignored", "words"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "Slug                 Name\n"
              "zeta                 Zeta Team\n"
              "exactly-twenty-chars Twenty\n"
              "a-slug-longer-than-twenty Long\n"
              "équipe-ß             \n"
              "alpha                Ünïcödé & <Co>\n");
    auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target, "/v1/workspaces");
    EXPECT_EQ(reqs[0].body, "");
}

TEST_F(WorkspaceList, FailuresShowUsageBeforeTheReport) {
    const std::string usage = workspaceListUsage();
    const std::string url = srv.url() + "/v1/workspaces";
    // The two answers are used in order by the first two runs: an API error, then a success whose
    // id is text where a number is expected.
    srv.on("GET", "/v1/workspaces", reply(404, "{\n  \"error\": \"no such user\",\n  \"code\": \"NotFound\"\n}\n"));
    srv.on("GET", "/v1/workspaces", reply(200, "{\"workspaces\": [{\"id\": \"x\"}]}"));

    auto r = run();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    // Usage and report both go to stderr, and the body's line breaks and indents are shrunk to
    // single spaces in the Response line.
    EXPECT_EQ(r.err, usage + "\n"
                     "Error: API request returned a non-success response.\n"
                     "Type: API_RESPONSE_ERROR\n"
                     "Request: GET " + url + "\n"
                     "Status: 404 Not Found\n"
                     "Response: { \"error\": \"no such user\", \"code\": \"NotFound\" }\n"
                     "Meaning: the API was reached and returned an application error.\n");

    r = run();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    // Only the start is compared, which leaves the decoder's own description of the fault free to
    // change.
    EXPECT_THAT(r.err, ::testing::StartsWith(usage + "\nError: decoding response: "));

    // Without the credentials file the command fails before it sends a request, so no answer is
    // queued for this run.
    std::remove(config.file("trellisfab/credentials.json").c_str());
    r = run();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, usage + "\nError: not logged in — run `trellisfab auth login` first\n");
}

// The built executable, end to end: verbose lines, usage text, report.
TEST_F(WorkspaceList, ExecutableReportsUnreachableAndErrorAnswers) {
    const std::string usage = workspaceListUsage();
    const int port = closedPort();
    struct Case {
        std::string host;
        std::string action;
    };
    const Case cases[] = {
        {"127.0.0.1", "Action: start the local API server, or set --api-url (or TRELLISFAB_API_URL) to a reachable endpoint."},
        // Loopback too, but not a name or address counted as local.
        {"127.0.0.2", "Action: verify network access and API URL, or set --api-url (or TRELLISFAB_API_URL) to a reachable endpoint."},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.host);
        const std::string base = "http://" + tc.host + ":" + std::to_string(port);
        // Logged in for that API: no warning about the token's origin.
        writeCredentials(config.path(), makeJWT(R"({"sub":"u1"})"), base);
        ExeOptions o;
        o.env = {{"XDG_CONFIG_HOME", config.path()}};
        auto r = runExe({"workspace", "list", "--api-url", base + "/", "--verbose"}, o);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "[verbose] GET " + base + "/v1/workspaces\n" +
                         usage + "\n"
                         "Error: could not reach the TrellisFab API.\n"
                         "Type: API_UNREACHABLE\n"
                         "Request: GET " + base + "/v1/workspaces\n"
                         "Cause: dial tcp " + tc.host + ":" + std::to_string(port) + ": connect: connection refused\n"
                         "Meaning: no HTTP response was received from the API server.\n" +
                         tc.action + "\n");
    }

    writeCredentials(config.path(), makeJWT(R"({"sub":"u1"})"), srv.url());
    srv.on("GET", "/v1/workspaces", reply(404, "{\n\t\"error\":   \"gone\",\n\n  \"code\": \"NotFound\"\n}"));
    ExeOptions o;
    o.env = {{"XDG_CONFIG_HOME", config.path()}};
    auto r = runExe({"workspace", "list", "--verbose"}, o);
    const std::string url = srv.url() + "/v1/workspaces";
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "[verbose] GET " + url + "\n"
                     "[verbose] GET " + url + " -> 404\n" +
                     usage + "\n"
                     "Error: API request returned a non-success response.\n"
                     "Type: API_RESPONSE_ERROR\n"
                     "Request: GET " + url + "\n"
                     "Status: 404 Not Found\n"
                     "Response: { \"error\": \"gone\", \"code\": \"NotFound\" }\n"
                     "Meaning: the API was reached and returned an application error.\n");
    EXPECT_FALSE(srv.requests().empty());
    EXPECT_EQ(srv.requests().back().header("authorization"), "Bearer " + makeJWT(R"({"sub":"u1"})"));
}
