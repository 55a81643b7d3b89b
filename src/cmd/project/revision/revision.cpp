/*
 * Builds the `project revision` command group and hangs its create and list subcommands on it.
 */
#include "cmd/project/revision/revision.h"

namespace cmd::project::revision {

void addGroup(cli::Command& project, Env& env) {
    cli::Command& g = group(project, "revision", "Manage project revisions");
    addCreate(g, env);
    addList(g, env);
}

}  // namespace cmd::project::revision
