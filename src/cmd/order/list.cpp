// order list: the orders of one workspace, in the server's order. Every
// failure keeps the command's usage text in front of the report.
#include <fmt/format.h>

#include "api/order.h"
#include "cmd/helpers.h"
#include "cmd/order/order.h"
#include "util/display.h"

namespace cmd::order {

namespace {

struct ListOptions {
    std::string workspace;
    bool json = false;
};

// "%-8d %-14s %-12s %5d  %-10s %s" with the integers already written out.
std::string orderLine(std::string_view id, std::string_view status, std::string_view date, std::string_view qty,
                      std::string_view payment, std::string_view project) {
    using util::displayText;
    return padRight(id, 8) + " " + padRight(displayText(status), 14) + " " + padRight(displayText(date), 12) + " " +
           padLeft(qty, 5) + "  " + padRight(displayText(payment), 10) + " " + displayText(project) + "\n";
}

util::Status runOrderList(Invocation& in, const ListOptions& opts) {
    auto c = in.client();
    if (!c) return util::fail(c.error());

    // The slug goes in as typed, like every other workspace query.
    api::ordersResponse resp;
    if (auto st = c->Get("/platform/v1/orders?workspace=" + opts.workspace, resp); !st) return st;

    if (opts.json) return writeJSON(in.env.out, resp);

    if (!resp.Orders || resp.Orders->empty()) {
        in.env.out << "No orders found.\n";
        return {};
    }
    std::string text = orderLine("ID", "Status", "Date", "Qty", "Payment", "Project");
    for (const auto& o : *resp.Orders) {
        // The calendar date of an RFC 3339 time, as the server wrote it.
        std::string_view date = std::string_view(o.CreatedAt).substr(0, 10);
        text += orderLine(std::to_string(o.ID), o.Status, date, std::to_string(o.Quantity), o.PaymentStatus,
                          o.ProjectName);
    }
    in.env.out << text;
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
