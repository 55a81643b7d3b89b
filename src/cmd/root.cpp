// The root of the trellisfab tree: the global options and the groups.
#include "cmd/root.h"

#include "cmd/api.h"
#include "cmd/auth/auth.h"
#include "cmd/config/config.h"
#include "cmd/declare.h"
#include "cmd/issue/issue.h"
#include "cmd/manual.h"
#include "cmd/order/order.h"
#include "cmd/part/part.h"
#include "cmd/project/project.h"
#include "cmd/update.h"
#include "cmd/workspace/workspace.h"

namespace cmd {

std::unique_ptr<cli::Command> NewRootCommand(Env& env) {
    GlobalOptions& g = env.global;
    auto root = std::make_unique<cli::Command>();
    root->use = "trellisfab";
    root->shortHelp = "TrellisFab CLI";
    root->longHelp = "The command-line tool for TrellisFab.";
    root->version = kVersion;
    root->addPersistentFlag(cli::textFlag("api-url", "", &g.apiURL, "API base URL (env: TRELLISFAB_API_URL)"));
    root->addPersistentFlag(
        cli::textFlag("login-url", "", &g.loginURL, "Login URL for browser auth (env: TRELLISFAB_LOGIN_URL)"));
    root->addPersistentFlag(cli::switchFlag("verbose", "", &g.verbose, "Show detailed request/response logging on stderr"));
    root->addFlag(cli::switchFlag("version", "v", &g.version, "version for trellisfab"));

    addAPI(*root, env);
    auth::addGroup(*root, env);
    config::addGroup(*root, env);
    issue::addGroup(*root, env);
    order::addGroup(*root, env);
    part::addGroup(*root, env);
    project::addGroup(*root, env);
    addUpdate(*root, env);
    workspace::addGroup(*root, env);
    addManual(*root);
    cli::addStandardCommands(*root);
    return root;
}

}  // namespace cmd
