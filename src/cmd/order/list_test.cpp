// `order list`: the workspace in the query, the table, and failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/command_fixture.h"

namespace {

using namespace commandtest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

TEST_F(CommandTest, OrderListSendsTheWorkspaceAsTyped) {
    struct Case {
        std::string workspace;
        std::string target;
    };
    const Case cases[] = {
        {"my-team", "/platform/v1/orders?workspace=my-team"},
        {"", "/platform/v1/orders?workspace="},
        {"a&b", "/platform/v1/orders?workspace=a&b"},
        {"caf%C3%A9", "/platform/v1/orders?workspace=caf%C3%A9"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.workspace);
        srv.on("GET", tc.target, ok(R"({"orders":[]})"));
        auto r = run({"order", "list", "--workspace", tc.workspace});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "No orders found.\n");
        EXPECT_THAT(srv.unusedStubs(), IsEmpty());
    }
}

TEST_F(CommandTest, OrderListTable) {
    srv.on("GET", "/platform/v1/orders?workspace=my-team",
           ok(R"({"orders":[)"
              R"({"id":26445,"status":"in_production","createdAt":"2024-05-01T13:45:00Z","quantity":12,)"
              R"("paymentStatus":"paid","projectName":"sensor-node","value":1234.5},)"
              R"({"id":123456789,"status":"awaiting_payment_review","createdAt":"2024-05","quantity":123456,)"
              R"("paymentStatus":"authorized_pending","projectName":"wide"},)"
              R"({"id":-1,"status":"","createdAt":"","quantity":-5,"paymentStatus":"","projectName":""},)"
              R"({"id":7,"status":"shipped","createdAt":"2024-12-31T23:30:00-05:00","quantity":1,)"
              R"("paymentStatus":"paid","projectName":"Ω-board","unknown":true}]})"));
    auto r = run({"order", "list", "-w", "my-team"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "ID       Status         Date           Qty  Payment    Project\n"
              "26445    in_production  2024-05-01      12  paid       sensor-node\n"
              "123456789 awaiting_payment_review 2024-05      123456  authorized_pending wide\n"
              "-1" + std::string(38, ' ') + "-5" + std::string(13, ' ') + "\n"
              "7        shipped        2024-12-31       1  paid       Ω-board\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(CommandTest, OrderListFailuresShowUsage) {
    srv.on("GET", "/platform/v1/orders?workspace=gone",
           status(404, R"({"error":"workspace \"gone\" not found","code":"NotFound"})"));
    auto r = run({"order", "list", "-w", "gone"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith("Usage:\n  trellisfab order list [flags]\n"));
    EXPECT_THAT(r.err, HasSubstr("\nError: API request returned a non-success response.\nType: API_RESPONSE_ERROR\n"
                                 "Request: GET " + srv.url() + "/platform/v1/orders?workspace=gone\n"
                                 "Status: 404 Not Found\n"
                                 R"(Response: {"error":"workspace \"gone\" not found","code":"NotFound"})"
                                 "\nMeaning: the API was reached and returned an application error.\n"));

    srv.on("GET", "/platform/v1/orders?workspace=t", ok(R"({"orders":[{"id":1,"quantity":1.5}]})"));
    auto bad = run({"order", "list", "-w", "t"});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_THAT(bad.err, StartsWith("Usage:"));
    EXPECT_THAT(bad.err, HasSubstr("Error: decoding response: json: number 1.5 is not an integer for \"orders[0].quantity\"\n"));

    auto missing = run({"order", "list"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_THAT(missing.err, HasSubstr("Error: required flag(s) \"workspace\" not set\n"));

    logOut();
    auto loggedOut = run({"order", "list", "-w", "t"});
    EXPECT_EQ(loggedOut.exitCode, 1);
    EXPECT_THAT(loggedOut.err, StartsWith("Usage:"));
    EXPECT_THAT(loggedOut.err, HasSubstr("Error: not logged in"));
    EXPECT_THAT(targets(), ElementsAre("GET /platform/v1/orders?workspace=gone", "GET /platform/v1/orders?workspace=t"));
}

}  // namespace
