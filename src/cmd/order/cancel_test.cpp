// `order cancel`: a POST without a body to the order's path, the answer's
// status, JSON, and where the usage text stops.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/command_fixture.h"

namespace {

using namespace commandtest;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

TEST_F(CommandTest, OrderCancelPostsNothingToTheOrdersPath) {
    for (const char* arg : {"26445", "+26445"}) {
        SCOPED_TRACE(arg);
        srv.on("POST", "/platform/v1/orders/26445/cancel", ok(R"({"id":26445,"status":"cancel<led>"})"));
        auto r = run({"order", "cancel", arg});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "Order 26445 is now cancel<led>.\n");
        EXPECT_EQ(r.err, "");
        const auto req = srv.requests().back();
        EXPECT_EQ(req.body, "");
        EXPECT_FALSE(req.hasHeader("content-type"));
    }

    srv.on("POST", "/platform/v1/orders/8/cancel", ok(R"({"id":8,"status":"cancelled","extra":1})"));
    auto json = run({"order", "cancel", "8", "--json"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_THAT(json.out, StartsWith("{\n  \"id\": 8,\n  \"urn\": \"\",\n  \"name\": \"\",\n  \"status\": \"cancelled\",\n"));
}

TEST_F(CommandTest, OrderCancelFailuresWithoutUsageOnceTheClientIsBuilt) {
    srv.on("POST", "/platform/v1/orders/9/cancel", status(409, R"({"error":"order 9 has shipped","code":"Conflict"})"));
    auto refused = run({"order", "cancel", "9"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_THAT(refused.err, StartsWith("Error: API request returned a non-success response.\n"));
    EXPECT_THAT(refused.err, HasSubstr("\nRequest: POST " + srv.url() + "/platform/v1/orders/9/cancel\nStatus: 409 Conflict\n"));

    auto bad = run({"order", "cancel", "9x"});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.err, "Error: invalid order ID \"9x\": must be a number\n");

    logOut();
    auto out = run({"order", "cancel", "9"});
    EXPECT_EQ(out.exitCode, 1);
    EXPECT_THAT(out.err, StartsWith("Usage:\n  trellisfab order cancel <order-id> [flags]\n"));
    EXPECT_EQ(srv.requests().size(), 1u);
}

}  // namespace
