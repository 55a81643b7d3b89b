#include "cmd/project/project.h"

namespace cmd::project {

// The commands of the group, in their files beside this one, and the
// subgroups in their folders.
void addList(cli::Command& group, Env& env);
void addShow(cli::Command& group, Env& env);
void addCreate(cli::Command& group, Env& env);
void addStatus(cli::Command& group, Env& env);
void addWatch(cli::Command& group, Env& env);
namespace bom {
void addGroup(cli::Command& project, Env& env);
}
namespace revision {
void addGroup(cli::Command& project, Env& env);
}

void addGroup(cli::Command& root, Env& env) {
    group(root, "project", "Manage projects", [&env](cli::Command& g) {
        addList(g, env);
        addShow(g, env);
        bom::addGroup(g, env);
        addCreate(g, env);
        addStatus(g, env);
        addWatch(g, env);
        revision::addGroup(g, env);
    });
}

}  // namespace cmd::project
