#include "cmd/project/bom/bom.h"

namespace cmd::project::bom {

// The commands of the group, in their files beside this one.
void addList(cli::Command& group, Env& env);
void addSetPart(cli::Command& group, Env& env);
void addSetDnp(cli::Command& group, Env& env);
void addClearDnp(cli::Command& group, Env& env);

void addGroup(cli::Command& project, Env& env) {
    group(project, "bom", "Manage BOM for a project", [&env](cli::Command& g) {
        addList(g, env);
        addSetPart(g, env);
        addSetDnp(g, env);
        addClearDnp(g, env);
    });
}

}  // namespace cmd::project::bom
