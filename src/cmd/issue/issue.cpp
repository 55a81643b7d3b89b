/*
 * Builds the `issue` command group and hangs its list and create subcommands on it.
 */
#include "cmd/issue/issue.h"

namespace cmd::issue {

void addGroup(cli::Command& root, Env& env) {
    cli::Command& g = group(root, "issue", "Manage order issues");
    addList(g, env);
    addCreate(g, env);
}

}  // namespace cmd::issue
