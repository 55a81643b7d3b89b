#include "api/workspace.h"
#include "client/client.h"
#include "cmd/handlers.h"
#include "cmd/helpers.h"

namespace cmd {

// workspace list: the workspaces the user belongs to, in the server's order.
// Every failure keeps the command's usage text in front of the report.
Status runWorkspaceList(Env& env, Command&, const Args&) {
    auto c = client::Client::FromCredentials(env.opts.apiURL, env.opts.verbose, env.err);
    if (!c) return util::fail(c.error());

    api::workspacesResponse resp;
    if (auto st = c->Get("/v1/workspaces", resp); !st) return st;

    if (env.opts.json) return writeJSON(env.out, resp);

    if (!resp.Workspaces || resp.Workspaces->empty()) {
        env.out << "No workspaces found.\n";
        return {};
    }
    std::string table = padRight("Slug", 20) + " Name\n";
    for (const auto& w : *resp.Workspaces) table += padRight(w.Slug, 20) + " " + w.Name + "\n";
    env.out << table;
    return {};
}

}  // namespace cmd
