// issue list: the issues of a workspace, optionally of one order or status.
// A missing workspace and a failure to build the client come with the usage
// text; later failures do not.
#include "api/order.h"
#include "cmd/helpers.h"
#include "cmd/issue/issue.h"
#include "cmd/table.h"
#include "util/text.h"
#include "util/url.h"

namespace cmd::issue {

namespace {

struct ListOptions {
    std::string workspace;
    std::string order;
    std::vector<std::string> status;
    bool json = false;
};

util::Status runIssueList(Invocation& in, const ListOptions& opts) {
    // Only an empty value is missing; blanks are the server's to judge.
    if (opts.workspace.empty()) return util::fail("--workspace is required");

    auto c = TF_TRY(in.client());

    util::QueryValues params{{"workspace", {opts.workspace}}};
    if (!opts.order.empty()) {
        if (!util::parseInt64(opts.order))
            return util::fail(util::errorf("order must be a number, got {}", util::quote(opts.order)));
        params["order"] = {opts.order};  // as typed: 08001 stays 08001
    }
    if (!opts.status.empty()) params["status"] = opts.status;

    api::issuesResponse issues;
    TF_TRY(c.Get("/v1/issues?" + util::formEncode(params), issues));

    if (opts.json) return writeJSON(in.env.out, issues);

    if (!issues || issues->empty()) {
        in.env.out << "No issues found.\n";
        return {};
    }
    // The title and creator cuts count bytes, and end on a whole character.
    TableWriter table(in.env.out, {{.header = "ID", .width = 8},
                                   {.header = "PROJECT", .width = 12},
                                   {.header = "ORDER", .width = 10},
                                   {.header = "TITLE", .width = 30, .cut = Cut::Bytes, .limit = 28},
                                   {.header = "STATUS", .width = 8},
                                   {.header = "CREATED BY", .width = 20, .cut = Cut::Bytes, .limit = 20},
                                   {.header = "CREATED"}});
    table.header();
    for (const auto& i : *issues) {
        table.row({std::to_string(i.ID), std::to_string(i.ProjectID), std::to_string(i.OrderID), i.Title, i.Status,
                   i.CreatedBy.Email, datePart(i.CreatedAt, DateText::BeforeT)});
    }
    table.finish();
    return {};
}

}  // namespace

void addList(cli::Command& group, Env& env) {
    declare<ListOptions>(group, env,
                         {.use = "list",
                          .shortHelp = "List issues",
                          .examples = {"  trellisfab issue list --workspace acme-electronics",
                                       "  trellisfab issue list --workspace acme-electronics --order 8001",
                                       "  trellisfab issue list --workspace acme-electronics --status open",
                                       "  trellisfab issue list --workspace acme-electronics --json"},
                          .usage = Usage::UntilClientBuilt},
                         runIssueList, [](cli::Command& c, ListOptions& o) {
                             c.addFlag(workspaceFlag(&o.workspace, "Workspace slug (required)"));
                             c.addFlag(cli::textFlag("order", "", &o.order, "Filter by order ID"));
                             c.addFlag(cli::listFlag("status", "", &o.status, "Filter by status (open, closed)"));
                             c.addFlag(jsonFlag(&o.json));
                         });
}

}  // namespace cmd::issue
