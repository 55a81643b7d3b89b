// project list: the projects of one workspace.
#include <charconv>
#include <string_view>

#include "api/project.h"
#include "cmd/helpers.h"
#include "cmd/project/project.h"
#include "cmd/table.h"

namespace cmd::project {

namespace {

struct ListOptions {
    std::string workspace;
    bool json = false;
};

util::Status runProjectList(Invocation& in, const ListOptions& opts) {
    auto c = in.client();
    if (!c) return util::fail(c.error());

    api::projectsResponse list;
    auto st = c->Get("/v1/projects?workspace=" + opts.workspace, list);
    if (!st) return st;

    if (opts.json) return writeJSON(in.env.out, list);

    if (!list.Projects || list.Projects->empty()) {
        in.env.out << "No projects found.\n";
        return {};
    }
    TableWriter table(in.env.out, {{.header = "ID", .width = 8}, {.header = "Rev", .width = 4}, {.header = "Name"}});
    table.header();
    char id[24], rev[24];
    for (const auto& p : *list.Projects) {
        const std::string_view idText(id, static_cast<size_t>(std::to_chars(id, id + sizeof id, p.ID).ptr - id));
        std::string_view revText = "-";
        if (p.LatestRevisionNumber)
            revText = std::string_view(
                rev, static_cast<size_t>(std::to_chars(rev, rev + sizeof rev, *p.LatestRevisionNumber).ptr - rev));
        table.row({idText, revText, p.Name});
    }
    table.finish();
    return {};
}

}  // namespace

void addList(cli::Command& group, Env& env) {
    declare<ListOptions>(group, env,
                         {.use = "list",
                          .shortHelp = "List projects in a workspace",
                          .examples = {"  trellisfab project list", "  trellisfab project list --workspace my-team",
                                       "  trellisfab project list --json"}},
                         runProjectList, [](cli::Command& c, ListOptions& o) {
                             c.addFlag(workspaceFlag(&o.workspace, "Workspace slug", true));
                             c.addFlag(jsonFlag(&o.json));
                         });
}

}  // namespace cmd::project
