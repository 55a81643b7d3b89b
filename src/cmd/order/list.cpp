// order list: the orders of one workspace.
#include "cmd/order/order.h"

namespace cmd::order {

namespace {

struct ListOptions {
    std::string workspace;
    bool json = false;
};

util::Status runOrderList(Invocation&, const ListOptions&) { return util::fail("not implemented yet"); }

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
