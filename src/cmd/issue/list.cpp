// issue list: the issues of a workspace, optionally of one order or status.
#include "cmd/issue/issue.h"

namespace cmd::issue {

namespace {

struct ListOptions {
    std::string workspace;
    std::string order;
    std::vector<std::string> status;
    bool json = false;
};

util::Status runIssueList(Invocation&, const ListOptions&) { return util::fail("not implemented yet"); }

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
