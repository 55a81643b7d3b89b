// `issue create`: the body and path as sent, the eight lines, JSON, the
// checks made before the credentials are read, and failed calls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/errors.h"
#include "support/command_fixture.h"

namespace {

using namespace commandtest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The reply holds a "comments" key that neither output form prints, and an updatedAt of "later",
// which no date parser would accept, so the tests below show that times pass through as plain
// text.
constexpr const char* kCreated =
    R"({"id":501,"projectId":2001,"orderId":8001,"title":"Wrong footprint on C12","status":"open",)"
    R"("createdBy":{"id":5,"email":"ada@acme.example"},"createdAt":"2024-05-01T13:45:00.123+02:00",)"
    R"("updatedAt":"later","comments":[]})";

TEST_F(CommandTest, IssueCreateBodyAndPath) {
    struct Case {
        std::string arg;
        std::vector<std::string> flags;
        std::string target;
        std::string body;
    };
    const Case cases[] = {
        {"8001", {"--title", "Wrong footprint on C12"}, "/v1/orders/8001/issues", R"({"title":"Wrong footprint on C12"})"},
        {"8001", {"--title", "T", "--comment", "Assembly house reported <C12> & more"}, "/v1/orders/8001/issues",
         R"({"title":"T","comment":"Assembly house reported \u003cC12\u003e \u0026 more"})"},
        {"8001", {"--title", "T", "--comment", ""}, "/v1/orders/8001/issues", R"({"title":"T"})"},
        {"8001", {"--title", "T", "--comment", "  "}, "/v1/orders/8001/issues", R"({"title":"T","comment":"  "})"},
        {"8001", {"--title", " padded\t"}, "/v1/orders/8001/issues", R"({"title":" padded\t"})"},
        {"+8001", {"--title", "T"}, "/v1/orders/+8001/issues", R"({"title":"T"})"},
        {"008001", {"--title", "T"}, "/v1/orders/008001/issues", R"({"title":"T"})"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.arg + " " + ::testing::PrintToString(tc.flags));
        srv.on("POST", tc.target, status(201, kCreated));
        std::vector<std::string> words = {"issue", "create", tc.arg};
        words.insert(words.end(), tc.flags.begin(), tc.flags.end());
        auto r = run(words);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const auto sent = srv.requests().back();
        EXPECT_EQ(sent.method + " " + sent.target, "POST " + tc.target);
        EXPECT_EQ(sent.body, tc.body);
        EXPECT_EQ(sent.header("content-type"), "application/json");
        EXPECT_THAT(srv.unusedStubs(), IsEmpty());
    }
}

TEST_F(CommandTest, IssueCreatePrintsEightLinesWithTimesAsSent) {
    srv.on("POST", "/v1/orders/8001/issues", ok(kCreated));
    auto r = run({"issue", "create", "8001", "--title", "Wrong footprint on C12"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "ID:          501\n"
              "Project:     2001\n"
              "Order:       8001\n"
              "Title:       Wrong footprint on C12\n"
              "Status:      open\n"
              "Created by:  ada@acme.example\n"
              "Created:     2024-05-01T13:45:00.123+02:00\n"
              "Updated:     later\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(CommandTest, IssueCreateJSON) {
    srv.on("POST", "/v1/orders/8001/issues", status(201, kCreated));
    auto r = run({"issue", "create", "8001", "--title", "Wrong footprint on C12", "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\n  \"id\": 501,\n  \"projectId\": 2001,\n  \"orderId\": 8001,\n"
              "  \"title\": \"Wrong footprint on C12\",\n  \"status\": \"open\",\n"
              "  \"createdBy\": {\n    \"id\": 5,\n    \"email\": \"ada@acme.example\"\n  },\n"
              "  \"createdAt\": \"2024-05-01T13:45:00.123+02:00\",\n  \"updatedAt\": \"later\"\n}\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(CommandTest, IssueCreateChecksBeforeTheCredentials) {
    logOut();
    struct Case {
        std::string arg;
        std::string title;
        std::string error;
    };
    const Case cases[] = {
        {"8001x", "T", "order-id must be a number, got \"8001x\""},
        {"8001x", "   ", "order-id must be a number, got \"8001x\""},  // the argument is checked first
        {"80 01", "T", "order-id must be a number, got \"80 01\""},
        {"8001/../1", "T", "order-id must be a number, got \"8001/../1\""},
        {"9223372036854775808", "T", "order-id must be a number, got \"9223372036854775808\""},
        {"8001", "   ", "--title is required"},
        {"8001", "", "--title is required"},
        {"8001", "\t\n\u00a0\u3000", "--title is required"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.arg + " / " + tc.title);
        auto r = run({"issue", "create", tc.arg, "--title", tc.title});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, StartsWith("Usage:\n  trellisfab issue create <order-id> [flags]\n"));
        EXPECT_THAT(r.err, HasSubstr("\nError: " + tc.error + "\n"));
    }
    auto loggedOut = run({"issue", "create", "8001", "--title", "T"});
    EXPECT_EQ(loggedOut.exitCode, 1);
    EXPECT_THAT(loggedOut.err, StartsWith("Usage:"));
    EXPECT_THAT(loggedOut.err, HasSubstr("\nError: not logged in — run `trellisfab auth login` first\n"));

    auto noTitle = run({"issue", "create", "8001"});
    EXPECT_EQ(noTitle.exitCode, 1);
    EXPECT_THAT(noTitle.err, HasSubstr("Error: required flag(s) \"title\" not set\n"));
    EXPECT_THAT(srv.requests(), IsEmpty());
}

TEST_F(CommandTest, IssueCreateFailedCallIsSentOnceWithoutUsage) {
    struct Case {
        std::string name;
        Reply reply;
        std::string code;  // the API's error code, when it sent one
    };
    const Case cases[] = {
        {"unknown order", status(404, R"({"error":"order 8001 not found","code":"NotFound"})"), "NotFound"},
        {"refused title", status(422, R"({"error":"title is required","code":"ValidationError"})"), "ValidationError"},
        {"server error", status(500, ""), ""},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        const size_t before = srv.requests().size();
        srv.on("POST", "/v1/orders/8001/issues", tc.reply);
        auto r = direct({"issue", "create"}, {"8001"}, {"--title", "T"});
        ASSERT_FALSE(r.status);
        const auto* api = r.status.error().find<client::APIResponseError>();
        ASSERT_NE(api, nullptr);
        EXPECT_EQ(api->StatusCode, tc.reply.status);
        if (!tc.code.empty()) {
            EXPECT_TRUE(client::hasErrorCode(r.status.error(), tc.code));
        }
        EXPECT_FALSE(r.usageOnFailure);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(srv.requests().size(), before + 1);  // never retried
    }

    srv.on("POST", "/v1/orders/8001/issues", status(422, R"({"error":"title is required","code":"ValidationError"})"));
    auto r = run({"issue", "create", "8001", "--title", "T"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: API request returned a non-success response.\nType: API_RESPONSE_ERROR\nRequest: POST " +
                         srv.url() + "/v1/orders/8001/issues\nStatus: 422 Unprocessable Entity\n"
                                     R"(Response: {"error":"title is required","code":"ValidationError"})"
                                     "\nMeaning: the API was reached and returned an application error.\n");

    srv.on("POST", "/v1/orders/8001/issues", status(201, ""));
    auto empty = run({"issue", "create", "8001", "--title", "T"});
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err, "Error: decoding response: unexpected end of JSON input\n");
}

}  // namespace
