#include "cmd/workspace/workspace.h"

namespace cmd::workspace {

// The commands of the group, in their files beside this one.
void addList(cli::Command& group, Env& env);

void addGroup(cli::Command& root, Env& env) {
    group(root, "workspace", "Manage workspaces", [&env](cli::Command& g) {
        addList(g, env);
    });
}

}  // namespace cmd::workspace
