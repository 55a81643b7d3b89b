/*
 * Creates the `bom` command group under a project command and attaches its four subcommands.
 */
#include "cmd/project/bom/bom.h"

namespace cmd::project::bom {

void addGroup(cli::Command& project, Env& env) {
    cli::Command& g = group(project, "bom", "Manage BOM for a project");
    addList(g, env);
    addSetPart(g, env);
    addSetDnp(g, env);
    addClearDnp(g, env);
}

}  // namespace cmd::project::bom
