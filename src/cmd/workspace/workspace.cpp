/*
 * Registers the workspace command group and puts its list subcommand under it.
 */
#include "cmd/workspace/workspace.h"

namespace cmd::workspace {

void addGroup(cli::Command& root, Env& env) {
    cli::Command& g = group(root, "workspace", "Manage workspaces");
    addList(g, env);
}

}  // namespace cmd::workspace
