// order list: the orders of one workspace, in the server's order. Every
// failure keeps the command's usage text in front of the report.
#include "api/order.h"
#include "cmd/helpers.h"
#include "cmd/order/order.h"
#include "cmd/table.h"

namespace cmd::order {

namespace {

struct ListOptions {
    std::string workspace;
    bool json = false;
};

util::Status runOrderList(Invocation& in, const ListOptions& opts) {
    auto c = TF_TRY(in.client());

    // The slug goes in as typed, like every other workspace query.
    api::ordersResponse resp;
    TF_TRY(c.Get("/platform/v1/orders?workspace=" + opts.workspace, resp));

    if (opts.json) return writeJSON(in.env.out, resp);

    if (!resp.Orders || resp.Orders->empty()) {
        in.env.out << "No orders found.\n";
        return {};
    }
    TableWriter table(in.env.out, {{.header = "ID", .width = 8},
                                   {.header = "Status", .width = 14},
                                   {.header = "Date", .width = 12},
                                   {.header = "Qty", .width = 5, .align = Align::Right},
                                   {.header = "Payment", .width = 10, .gap = "  "},
                                   {.header = "Project"}});
    table.header();
    for (const auto& o : *resp.Orders) {
        table.row({std::to_string(o.ID), o.Status, datePart(o.CreatedAt, DateText::FirstTenBytes),
                   std::to_string(o.Quantity), o.PaymentStatus, o.ProjectName});
    }
    table.finish();
    return {};
}

}  // namespace

void addList(cli::Command& group, Env& env) {
    declare<ListOptions>(group, env,
                         {.use = "list",
                          .shortHelp = "List orders in a workspace",
                          .examples = {"  trellisfab order list --workspace my-team", "  trellisfab order list --workspace my-team --json"}},
                         runOrderList, [](cli::Command& c, ListOptions& o) {
                             c.addFlag(workspaceFlag(&o.workspace, "Workspace slug", true));
                             c.addFlag(jsonFlag(&o.json));
                         });
}

}  // namespace cmd::order
