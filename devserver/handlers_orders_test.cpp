// The development platform end to end, in-process: orders and their issues.
#include "server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/devserver_fixture.h"

namespace devserver {
namespace {

using namespace testsupport::platform;

TEST(DevserverServer, OrdersAndIssuesPerWorkspace) {
    Running r;
    Api api(r, r.token());
    auto orders = api.decode<api::ordersResponse>(api.get("/platform/v1/orders?workspace=acme-electronics"));
    std::vector<int64_t> ids;
    for (const auto& o : *orders.Orders) ids.push_back(o.ID);
    EXPECT_EQ(ids, (std::vector<int64_t>{8001, 8002}));
    auto order = api.decode<api::orderResponse>(api.get("/platform/v1/orders/+8001"));
    EXPECT_EQ(order.ID, 8001);
    EXPECT_EQ(order.ShippingService, "UPS");
    EXPECT_EQ(api.get("/platform/v1/orders/26445").status, 200);

    struct Refused {
        std::string path;
        int status;
    };
    for (const auto& c : std::vector<Refused>{{"/platform/v1/orders?workspace=", 400},
                                              {"/platform/v1/orders", 400},
                                              {"/platform/v1/orders?workspace=other-lab", 404},
                                              {"/platform/v1/orders/7001", 404},
                                              {"/platform/v1/orders/80x1", 400},
                                              {"/v1/issues", 400},
                                              {"/v1/issues?workspace=acme-electronics&order=80x1", 400},
                                              {"/v1/issues?workspace=other-lab", 404}}) {
        EXPECT_EQ(api.get(c.path).status, c.status) << c.path;
    }

    auto issueIds = [&](const std::string& query) {
        auto reply = api.get("/v1/issues?" + query);
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.body.front(), '[');
        std::vector<int64_t> out;
        for (const auto& i : api.decode<std::vector<api::issueResponse>>(reply)) out.push_back(i.ID);
        return out;
    };
    EXPECT_EQ(issueIds("workspace=acme-electronics"), (std::vector<int64_t>{601, 602, 603}));
    EXPECT_EQ(issueIds("order=8001&status=open&workspace=acme-electronics"), (std::vector<int64_t>{601}));
    EXPECT_EQ(issueIds("order=08001&status=open&status=closed&workspace=acme-electronics"), (std::vector<int64_t>{601, 602}));
    EXPECT_EQ(issueIds("status=closed&workspace=my-team"), (std::vector<int64_t>{502}));

    auto created = api.post("/v1/orders/+8001/issues", R"({"title":" Wrong footprint on C12","comment":"C12 is 0603"})");
    ASSERT_EQ(created.status, 201) << created.body;
    auto issue = api.decode<api::issueResponse>(created);
    EXPECT_EQ(issue.OrderID, 8001);
    EXPECT_EQ(issue.ProjectID, 2001);
    EXPECT_EQ(issue.Title, " Wrong footprint on C12");
    EXPECT_EQ(issue.Status, "open");
    EXPECT_EQ(issue.CreatedBy.ID, 101);
    EXPECT_EQ(issue.CreatedBy.Email, "ada@example.com");
    EXPECT_EQ(issue.CreatedAt, "2024-06-01T12:00:00Z");
    EXPECT_EQ(issueIds("order=8001&status=open&workspace=acme-electronics"), (std::vector<int64_t>{601, issue.ID}));

    auto blank = api.post("/v1/orders/8001/issues", R"({"title":" \t "})");
    EXPECT_EQ(blank.status, 422);
    EXPECT_EQ(blank.error().Code, "ValidationError");
    EXPECT_EQ(api.post("/v1/orders/7001/issues", R"({"title":"x"})").status, 404);
    EXPECT_EQ(api.post("/v1/orders/x/issues", R"({"title":"x"})").status, 400);
}

}  // namespace
}  // namespace devserver
