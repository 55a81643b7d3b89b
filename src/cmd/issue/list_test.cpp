// `issue list`: the query string, the table with its byte cuts, and where
// the usage text stops.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/command_fixture.h"

namespace {

using namespace commandtest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

TEST_F(CommandTest, IssueListQueryString) {
    struct Case {
        std::vector<std::string> flags;
        std::string target;
    };
    const Case cases[] = {
        {{"--workspace", "acme-electronics"}, "/v1/issues?workspace=acme-electronics"},
        {{"--status", "open", "-w", "acme-electronics", "--order", "8001"},
         "/v1/issues?order=8001&status=open&workspace=acme-electronics"},
        {{"--order", "8001", "--status", "open", "-w", "acme-electronics"},
         "/v1/issues?order=8001&status=open&workspace=acme-electronics"},
        {{"-w", "w", "--status", "open", "--status", "closed"}, "/v1/issues?status=open&status=closed&workspace=w"},
        {{"-w", "w", "--status", "open,closed"}, "/v1/issues?status=open&status=closed&workspace=w"},
        {{"-w", "w", "--status", "closed", "--status", "open"}, "/v1/issues?status=closed&status=open&workspace=w"},
        {{"-w", "my team"}, "/v1/issues?workspace=my+team"},
        {{"-w", "a&b=c/d"}, "/v1/issues?workspace=a%26b%3Dc%2Fd"},
        {{"-w", "   "}, "/v1/issues?workspace=+++"},
        {{"-w", "w", "--order", "08001"}, "/v1/issues?order=08001&workspace=w"},
        {{"-w", "w", "--order", "+8001"}, "/v1/issues?order=%2B8001&workspace=w"},
        {{"-w", "w", "--order", ""}, "/v1/issues?workspace=w"},
        {{"-w", "w", "--status", "in review"}, "/v1/issues?status=in+review&workspace=w"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(::testing::PrintToString(tc.flags));
        srv.on("GET", tc.target, ok("[]"));
        std::vector<std::string> words = {"issue", "list"};
        words.insert(words.end(), tc.flags.begin(), tc.flags.end());
        auto r = run(words);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "No issues found.\n");
        EXPECT_EQ(r.err, "");
        EXPECT_THAT(srv.unusedStubs(), IsEmpty());
    }
}

// Builds one issue by joining strings without escaping, so title and email must hold no quotes or
// backslashes. Project, order and status are the same for every issue.
std::string issue(int64_t id, const std::string& title, const std::string& email, const std::string& createdAt) {
    return R"({"id":)" + std::to_string(id) + R"(,"projectId":2001,"orderId":8001,"title":")" + title +
           R"(","status":"open","createdBy":{"id":5,"email":")" + email + R"("},"createdAt":")" + createdAt +
           R"(","updatedAt":"u"})";
}

TEST_F(CommandTest, IssueListTableCutsBytes) {
    const std::string t28 = "Wrong footprint on C12 (0402";     // 28 bytes
    const std::string t29 = "Wrong footprint on C12 (0402)";    // 29 bytes
    const std::string e20 = "ada@acme-electro.com";             // 20 bytes
    const std::string e21 = "ada@acme-electron.com";            // 21 bytes
    ASSERT_EQ(t28.size(), 28u);
    ASSERT_EQ(e21.size(), 21u);
    const std::string e15 = "ééééééééééééééé";  // 30 bytes: a cut at 25 falls inside the 13th character
    srv.on("GET", "/v1/issues?workspace=acme",
           ok("[" + issue(1, t28, e20, "2024-05-01T13:45:00Z") + "," + issue(123456789, t29, e21, "2024-05-01") + "," +
              issue(3, e15, "b@x", "") + "," + issue(4, "T", "", "2024-05-01T23:00:00-05:00") + "]"));
    auto r = run({"issue", "list", "-w", "acme"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "ID       PROJECT      ORDER      TITLE                          STATUS   CREATED BY           CREATED\n"
              "1        2001         8001       Wrong footprint on C12 (0402   open     ada@acme-electro.com 2024-05-01\n"
              "123456789 2001         8001       Wrong footprint on C12 (0...   open     ada@acme-electron... 2024-05-01\n"
              "3        2001         8001       éééééééééééé...                open     b@x                  \n"
              "4        2001         8001       T                              open                          2024-05-01\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(CommandTest, IssueListWorkspaceRequiredBeforeCredentials) {
    logOut();
    for (const std::vector<std::string>& words : {std::vector<std::string>{"issue", "list"},
                                                  std::vector<std::string>{"issue", "list", "-w", "", "--order", "x"}}) {
        auto r = run(words);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, StartsWith("Usage:\n  trellisfab issue list [flags]\n"));
        EXPECT_THAT(r.err, HasSubstr("\nError: --workspace is required\n"));
    }
    auto loggedOut = run({"issue", "list", "-w", "w", "--order", "80x1"});
    EXPECT_EQ(loggedOut.exitCode, 1);
    EXPECT_THAT(loggedOut.err, StartsWith("Usage:"));
    EXPECT_THAT(loggedOut.err, HasSubstr("\nError: not logged in — run `trellisfab auth login` first\n"));
    EXPECT_THAT(srv.requests(), IsEmpty());
}

TEST_F(CommandTest, IssueListBadOrderWithoutUsageOrRequest) {
    for (const char* order : {"80x1", " 8001", "8001.0", "99999999999999999999"}) {
        SCOPED_TRACE(order);
        auto r = run({"issue", "list", "-w", "w", "--order", order});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Error: order must be a number, got \"" + std::string(order) + "\"\n");
    }
    EXPECT_THAT(srv.requests(), IsEmpty());
}

TEST_F(CommandTest, IssueListFailedCallWithoutUsage) {
    srv.on("GET", "/v1/issues?workspace=gone", status(404, R"({"error":"workspace \"gone\" not found","code":"NotFound"})"));
    auto r = run({"issue", "list", "-w", "gone"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: API request returned a non-success response.\nType: API_RESPONSE_ERROR\nRequest: GET " +
                         srv.url() + "/v1/issues?workspace=gone\nStatus: 404 Not Found\n"
                                     R"(Response: {"error":"workspace \"gone\" not found","code":"NotFound"})"
                                     "\nMeaning: the API was reached and returned an application error.\n");

    // The listing is a bare array; a wrapped list does not decode.
    srv.on("GET", "/v1/issues?workspace=w", ok(R"({"issues":[]})"));
    auto wrapped = run({"issue", "list", "-w", "w"});
    EXPECT_EQ(wrapped.exitCode, 1);
    EXPECT_EQ(wrapped.out, "");
    EXPECT_EQ(wrapped.err, "Error: decoding response: json: cannot decode object into array\n");
}

}  // namespace
