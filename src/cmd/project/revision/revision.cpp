#include "cmd/project/revision/revision.h"

namespace cmd::project::revision {

// The commands of the group, in their files beside this one.
void addCreate(cli::Command& group, Env& env);
void addList(cli::Command& group, Env& env);

void addGroup(cli::Command& project, Env& env) {
    cli::Command& g = group(project, "revision", "Manage project revisions");
    addCreate(g, env);
    addList(g, env);
}

}  // namespace cmd::project::revision
