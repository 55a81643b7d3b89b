// `order show`: the detail block with its optional lines, the amount, the
// order id in the path, JSON, and where the usage text stops.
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

// An order with every optional field filled, plus an unknown one that decoding must skip. The
// creation time has an offset and a fraction so that its conversion to UTC shows in the output.
constexpr const char* kFullOrder =
    R"({"id":26445,"urn":"urn:tf:order:26445","name":"Sensor node batch","status":"shipped","quantity":12,)"
    R"("createdAt":"2024-05-01T15:45:00.5+02:00","updatedAt":"2024-05-09T08:00:00Z",)"
    R"("quotedShippingDate":"2024-06-01T00:00:00Z","estimatedShippingDate":"2024-06-03T00:00:00Z",)"
    R"("shippedDate":"2024-06-02","trackingNumber":"1Z999AA10123456784","shippingService":"UPS",)"
    R"("value":1234.5,"paymentStatus":"paid","poNumber":"PO-77","projectId":42,"projectName":"sensor-node",)"
    R"("revisionId":900,"revisionNumber":3,"extra":{"a":1}})";

TEST_F(CommandTest, OrderShowWritesEveryLine) {
    srv.on("GET", "/platform/v1/orders/26445", ok(kFullOrder));
    auto r = run({"order", "show", "26445"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "Order:    26445\n"
              "URN:      urn:tf:order:26445\n"
              "Name:     Sensor node batch\n"
              "Status:   shipped\n"
              "Quantity: 12\n"
              "Value:    $1234.50\n"
              "Payment:  paid\n"
              "PO:       PO-77\n"
              "\nProject:  sensor-node (ID: 42, rev 3)\n"
              "\nCreated:  2024-05-01 13:45:00 UTC\n"
              "Quoted:   2024-06-01\n"
              "Est ship: 2024-06-03\n"
              "Shipped:  2024-06-02\n"
              "Tracking: 1Z999AA10123456784 (UPS)\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(CommandTest, OrderShowOptionalLines) {
    struct Case {
        std::string name;
        std::string fields;  // added to a minimal order
        std::string tail;    // what follows the Project line
    };
    const Case cases[] = {
        {"nothing shipped yet, empty quote", R"("quotedShippingDate":"","estimatedShippingDate":null,"shippedDate":null)",
         "\nCreated:  not a time\nQuoted:   \n"},
        {"short dates whole", R"("quotedShippingDate":"2024-6-1","estimatedShippingDate":"")",
         "\nCreated:  not a time\nQuoted:   2024-6-1\nEst ship: \n"},
        {"tracking without service", R"("trackingNumber":"TN1","shippingService":null)",
         "\nCreated:  not a time\nQuoted:   \nTracking: TN1\n"},
        {"tracking with empty service", R"("trackingNumber":"TN1","shippingService":"")",
         "\nCreated:  not a time\nQuoted:   \nTracking: TN1 ()\n"},
        {"service without tracking", R"("shippingService":"UPS","shippedDate":"2024-06-02T10:00:00Z")",
         "\nCreated:  not a time\nQuoted:   \nShipped:  2024-06-02\n"},
        {"dates cut by bytes", R"("quotedShippingDate":"2024-06-0Ω1")", "\nCreated:  not a time\nQuoted:   2024-06-0\\xce\n"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        srv.on("GET", "/platform/v1/orders/5",
               ok(R"({"id":5,"name":"n","status":"s","quantity":1,"createdAt":"not a time","paymentStatus":"p",)"
                  R"("projectId":1,"projectName":"pr","revisionNumber":2,"poNumber":"",)" +
                  tc.fields + "}"));
        auto r = run({"order", "show", "5"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out,
                  "Order:    5\nURN:      \nName:     n\nStatus:   s\nQuantity: 1\nValue:    $0.00\nPayment:  p\n"
                  "\nProject:  pr (ID: 1, rev 2)\n" +
                      tc.tail);
    }
}

TEST_F(CommandTest, OrderShowAmountRoundsTheStoredValue) {
    struct Case {
        std::string value;
        std::string shown;
    };
    const Case cases[] = {
        {"1234.5", "$1234.50"},
        {"0", "$0.00"},
        {"-12.5", "$-12.50"},
        {"1.005", "$1.00"},   // stored just below 1.005
        {"2.675", "$2.67"},   // stored just below 2.675
        {"0.015", "$0.01"},   // stored just below 0.015
        {"12.345", "$12.35"}, // stored just above 12.345
        {"0.125", "$0.12"},   // exactly half way: to even
        {"0.375", "$0.38"},   // exactly half way: to even
        {"-0.001", "$-0.00"},
        {"1e21", "$1000000000000000000000.00"},
        {"12", "$12.00"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.value);
        srv.on("GET", "/platform/v1/orders/1", ok(R"({"id":1,"value":)" + tc.value + "}"));
        auto r = run({"order", "show", "1"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr("\nValue:    " + tc.shown + "\n"));
    }
}

TEST_F(CommandTest, OrderShowJSONKeepsNumbersExact) {
    srv.on("GET", "/platform/v1/orders/9007199254740993",
           ok(R"({"id":9007199254740993,"urn":"u<r>n","quantity":9223372036854775807,"createdAt":"c",)"
              R"("value":100.0,"projectId":-9223372036854775808,"revisionId":1,"revisionNumber":2,"unknown":1})"));
    auto r = run({"order", "show", "9007199254740993", "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\n"
              "  \"id\": 9007199254740993,\n"
              "  \"urn\": \"u\\u003cr\\u003en\",\n"
              "  \"name\": \"\",\n"
              "  \"status\": \"\",\n"
              "  \"quantity\": 9223372036854775807,\n"
              "  \"createdAt\": \"c\",\n"
              "  \"updatedAt\": \"\",\n"
              "  \"quotedShippingDate\": \"\",\n"
              "  \"estimatedShippingDate\": null,\n"
              "  \"shippedDate\": null,\n"
              "  \"trackingNumber\": null,\n"
              "  \"shippingService\": null,\n"
              "  \"value\": 100,\n"
              "  \"paymentStatus\": \"\",\n"
              "  \"poNumber\": \"\",\n"
              "  \"projectId\": -9223372036854775808,\n"
              "  \"projectName\": \"\",\n"
              "  \"revisionId\": 1,\n"
              "  \"revisionNumber\": 2\n"
              "}\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(CommandTest, OrderShowJSONWritesFloatsWithoutExponent) {
    struct Case {
        std::string value;
        std::string written;
    };
    const Case cases[] = {
        {"12.5", "12.5"},         {"0.1", "0.1"},         {"1e20", "100000000000000000000"},
        {"0.000001", "0.000001"}, {"1e-7", "1e-07"},      {"1e21", "1e+21"},
        {"-0.5", "-0.5"},         {"1234.56", "1234.56"}, {"0.30000000000000004", "0.30000000000000004"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.value);
        srv.on("GET", "/platform/v1/orders/1", ok(R"({"value":)" + tc.value + "}"));
        auto r = run({"order", "show", "1", "--json"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr("\n  \"value\": " + tc.written + ",\n"));
    }
}

TEST_F(CommandTest, OrderShowPathHoldsTheParsedNumber) {
    for (const char* arg : {"26445", "+26445", "026445"}) {
        SCOPED_TRACE(arg);
        srv.on("GET", "/platform/v1/orders/26445", ok(kFullOrder));
        auto r = run({"order", "show", arg});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_THAT(r.out, StartsWith("Order:    26445\n"));
    }
    srv.on("GET", "/platform/v1/orders/-7", status(404, R"({"error":"order not found","code":"NotFound"})"));
    auto negative = direct({"order", "show"}, {"-0007"});
    ASSERT_FALSE(negative.status);
    EXPECT_TRUE(client::hasErrorCode(negative.status.error(), "NotFound"));
    EXPECT_FALSE(negative.usageOnFailure);
    EXPECT_THAT(srv.unusedStubs(), IsEmpty());
}

TEST_F(CommandTest, OrderShowBadIdAfterTheClientWithoutUsage) {
    for (const char* arg : {"26445x", "", " 1", "1.0", "0x10", "9223372036854775808"}) {
        SCOPED_TRACE(arg);
        auto r = run({"order", "show", "--", arg});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Error: invalid order ID \"" + std::string(arg) + "\": must be a number\n");
    }
    EXPECT_THAT(srv.requests(), IsEmpty());

    // Not logged in: the credentials complaint comes first, with the usage.
    logOut();
    auto r = run({"order", "show", "26445x"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, StartsWith("Usage:\n  trellisfab order show <order-id> [flags]\n"));
    EXPECT_THAT(r.err, HasSubstr("\nError: not logged in — run `trellisfab auth login` first\n"));
}

TEST_F(CommandTest, OrderShowFailedCallWithoutUsage) {
    srv.on("GET", "/platform/v1/orders/8", status(404, R"({"error":"order 8 not found","code":"NotFound"})"));
    auto r = run({"order", "show", "8"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: API request returned a non-success response.\nType: API_RESPONSE_ERROR\nRequest: GET " +
                         srv.url() + "/platform/v1/orders/8\nStatus: 404 Not Found\n"
                         R"(Response: {"error":"order 8 not found","code":"NotFound"})"
                         "\nMeaning: the API was reached and returned an application error.\n");

    srv.on("GET", "/platform/v1/orders/9", ok(R"({"id":"9"})"));
    auto bad = run({"order", "show", "9"});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "Error: decoding response: json: cannot decode string into \"id\" (integer)\n");
}

}  // namespace
