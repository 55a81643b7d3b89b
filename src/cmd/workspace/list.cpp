// workspace list: the workspaces the user belongs to, in the server's order.
// Every failure keeps the command's usage text in front of the report.
#include "api/workspace.h"
#include "cmd/helpers.h"
#include "cmd/table.h"
#include "cmd/workspace/workspace.h"

namespace cmd::workspace {

namespace {

struct ListOptions {
    bool json = false;
};

util::Status runWorkspaceList(Invocation& in, const ListOptions& opts) {
    auto c = TF_TRY(in.client());

    api::workspacesResponse resp;
    TF_TRY(c.Get("/v1/workspaces", resp));

    if (opts.json) return writeJSON(in.env.out, resp);

    if (!resp.Workspaces || resp.Workspaces->empty()) {
        in.env.out << "No workspaces found.\n";
        return {};
    }
    TableWriter table(in.env.out, {{.header = "Slug", .width = 20}, {.header = "Name"}});
    table.header();
    for (const auto& w : *resp.Workspaces) table.row({w.Slug, w.Name});
    table.finish();
    return {};
}

}  // namespace

void addList(cli::Command& group, Env& env) {
    declare<ListOptions>(group, env,
                         {.use = "list",
                          .shortHelp = "List workspaces you belong to",
                          .examples = {"  trellisfab workspace list", "  trellisfab workspace list --json"}},
                         runWorkspaceList, [](cli::Command& c, ListOptions& o) { c.addFlag(jsonFlag(&o.json)); });
}

}  // namespace cmd::workspace
