// auth logout: removes the stored credentials.
#include "auth/status.h"
#include "cmd/auth/auth.h"

namespace cmd::auth {

namespace {

// Empty because logout has no flags of its own; declare still needs an options type, the one that
// runLogout takes as its second parameter.
struct LogoutOptions {};

util::Status runLogout(Invocation& in, const LogoutOptions&) { return ::auth::Logout(in.env.out); }

}  // namespace

void addLogout(cli::Command& group, Env& env) {
    declare<LogoutOptions>(group, env,
                           {.use = "logout", .shortHelp = "Remove stored credentials", .examples = {"  trellisfab auth logout"}},
                           runLogout);
}

}  // namespace cmd::auth
