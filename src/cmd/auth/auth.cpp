#include "cmd/auth/auth.h"

namespace cmd::auth {

// The commands of the group, in their files beside this one.
void addLogin(cli::Command& group, Env& env);
void addLogout(cli::Command& group, Env& env);
void addStatus(cli::Command& group, Env& env);
void addToken(cli::Command& group, Env& env);

void addGroup(cli::Command& root, Env& env) {
    group(root, "auth", "Manage authentication", [&env](cli::Command& g) {
        addLogin(g, env);
        addLogout(g, env);
        addStatus(g, env);
        addToken(g, env);
    });
}

}  // namespace cmd::auth
