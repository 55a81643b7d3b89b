/*
 * Assembles the `project` command tree: its own commands, with bom and revision nested as groups
 * of their own.
 */
#include "cmd/project/project.h"

namespace cmd::project {

void addGroup(cli::Command& root, Env& env) {
    cli::Command& g = group(root, "project", "Manage projects");
    addList(g, env);
    addShow(g, env);
    bom::addGroup(g, env);
    addCreate(g, env);
    addStatus(g, env);
    addWatch(g, env);
    revision::addGroup(g, env);
}

}  // namespace cmd::project
