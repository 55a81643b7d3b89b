// project revision list: a project's revisions with their import state.
#include "cmd/helpers.h"
#include "cmd/project/lookup.h"
#include "cmd/project/revision/revision.h"
#include "cmd/table.h"

namespace cmd::project::revision {

// The order of the tests matters: an error outranks an import time, so a revision that has both
// reads "failed". An EdaError of "" counts as no error, while ImportedAt only has to be present,
// so even "" there gives "complete".
std::string revisionImportState(const api::revisionResponse& r) {
    if (r.EdaError && !r.EdaError->empty()) return "failed";
    if (r.ImportedAt) return "complete";
    return "importing";
}

// Only an absent tool becomes "-"; one sent as "" stays "" and leaves the column blank.
std::string revisionToolText(const api::revisionResponse& r) { return r.EdaTool ? *r.EdaTool : "-"; }

namespace {

struct ListOptions {
    std::string workspace;
    bool json = false;
};

util::Status runRevisionList(Invocation& in, const ListOptions& opts) {
    auto c = TF_TRY(in.client());

    auto id = TF_TRY(resolveProjectID(in, c, in.args.at(0), opts.workspace));

    api::revisionsResponse list;
    TF_TRY(c.Get(projectPath(id, "/revisions"), list));

    if (opts.json) return writeJSON(in.env.out, list);

    if (!list.Revisions || list.Revisions->empty()) {
        in.env.out << "No revisions found.\n";
        return {};
    }
    TableWriter table(in.env.out, {{.header = "ID", .width = 8},
                                   {.header = "Rev", .width = 6},
                                   {.header = "Created", .width = 20},
                                   {.header = "Status", .width = 10},
                                   {.header = "EDA Tool"}});
    table.header();
    for (const auto& r : *list.Revisions) {
        table.row({std::to_string(r.ID), std::to_string(r.Number), formatTime(r.CreatedAt), revisionImportState(r),
                   revisionToolText(r)});
    }
    table.finish();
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
