#include "cmd/auth/auth.h"

namespace cmd::auth {

void addGroup(cli::Command& root, Env& env) {
    cli::Command& g = group(root, "auth", "Manage authentication");
    addLogin(g, env);
    addLogout(g, env);
    addStatus(g, env);
    addToken(g, env);
}

}  // namespace cmd::auth
