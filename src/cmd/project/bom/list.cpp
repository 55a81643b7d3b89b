// project bom list: the BOM lines of a project's latest revision.
#include "cmd/project/bom/bom.h"

namespace cmd::project::bom {

namespace {

struct ListOptions {
    std::string workspace;
    bool json = false;
};

util::Status runBomList(Invocation&, const ListOptions&) { return util::fail("not implemented yet"); }

}  // namespace

void addList(cli::Command& group, Env& env) {
    declare<ListOptions>(group, env,
                         {.use = "list <project>",
                          .shortHelp = "List BOM lines for a project",
                          .longHelp = "List BOM lines for a project. Accepts a numeric project ID or project name.",
                          .examples = {"  trellisfab project bom list my-board --workspace my-team",
                                       "  trellisfab project bom list 42 --json"},
                          .args = 1},
                         runBomList, [](cli::Command& c, ListOptions& o) {
                             c.addFlag(workspaceFlag(&o.workspace, kForNameResolution));
                             c.addFlag(jsonFlag(&o.json, "Output full BOM detail as JSON"));
                         });
}

}  // namespace cmd::project::bom
