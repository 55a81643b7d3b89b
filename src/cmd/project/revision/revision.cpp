#include "cmd/project/revision/revision.h"

namespace cmd::project::revision {

// The commands of the group, in their files beside this one.
void addCreate(cli::Command& group, Env& env);
void addList(cli::Command& group, Env& env);

void addGroup(cli::Command& project, Env& env) {
    group(project, "revision", "Manage project revisions", [&env](cli::Command& g) {
        addCreate(g, env);
        addList(g, env);
    });
}

}  // namespace cmd::project::revision
