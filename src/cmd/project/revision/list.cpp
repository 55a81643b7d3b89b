// project revision list: a project's revisions with their import state.
#include <fmt/format.h>

#include "cmd/helpers.h"
#include "cmd/project/lookup.h"
#include "cmd/project/revision/revision.h"
#include "util/display.h"

namespace cmd::project::revision {

std::string revisionImportState(const api::revisionResponse& r) {
    if (r.EdaError && !r.EdaError->empty()) return "failed";
    if (r.ImportedAt) return "complete";
    return "importing";
}

std::string revisionToolText(const api::revisionResponse& r) { return r.EdaTool ? *r.EdaTool : "-"; }

namespace {

struct ListOptions {
    std::string workspace;
    bool json = false;
};

util::Status runRevisionList(Invocation& in, const ListOptions& opts) {
    auto c = in.client();
    if (!c) return util::fail(c.error());

    auto id = resolveProjectID(in, *c, in.args.at(0), opts.workspace);
    if (!id) return util::fail(id.error());

    api::revisionsResponse list;
    if (auto st = c->Get(projectPath(*id, "/revisions"), list); !st) return st;

    if (opts.json) return writeJSON(in.env.out, list);

    if (!list.Revisions || list.Revisions->empty()) {
        in.env.out << "No revisions found.\n";
        return {};
    }
    std::string text = fmt::format("{:<8} {:<6} {:<20} {:<10} {}\n", "ID", "Rev", "Created", "Status", "EDA Tool");
    for (const auto& r : *list.Revisions) {
        text += fmt::format("{:<8} {:<6} {} {:<10} {}\n", r.ID, r.Number, padRight(util::displayText(formatTime(r.CreatedAt)), 20),
                            revisionImportState(r), util::displayText(revisionToolText(r)));
    }
    in.env.out << text;
    return {};
}

}  // namespace

void addList(cli::Command& group, Env& env) {
    declare<ListOptions>(group, env,
                         {.use = "list <project>",
                          .shortHelp = "List revisions for a project",
                          .examples = {"  trellisfab project revision list my-board", "  trellisfab project revision list 42 --json",
                                       "  trellisfab project revision list my-board --workspace my-team"},
                          .args = 1,
                          .usage = Usage::UntilClientBuilt},
                         runRevisionList, [](cli::Command& c, ListOptions& o) {
                             c.addFlag(workspaceFlag(&o.workspace, kForNameResolution));
                             c.addFlag(jsonFlag(&o.json));
                         });
}

}  // namespace cmd::project::revision
