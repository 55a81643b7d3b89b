#include "cmd/issue/issue.h"

namespace cmd::issue {

// The commands of the group, in their files beside this one.
void addList(cli::Command& group, Env& env);
void addCreate(cli::Command& group, Env& env);

void addGroup(cli::Command& root, Env& env) {
    group(root, "issue", "Manage order issues", [&env](cli::Command& g) {
        addList(g, env);
        addCreate(g, env);
    });
}

}  // namespace cmd::issue
