// auth status: who the token that API commands send belongs to and until
// when (the stored one, or the one in TRELLISFAB_TOKEN).
#include "auth/status.h"
#include "cmd/auth/auth.h"

namespace cmd::auth {

namespace {

struct StatusOptions {};

util::Status runAuthStatus(Invocation& in, const StatusOptions&) {
    auto token = environmentToken(in.env);
    if (!token) return util::fail(token.error());
    if (*token) return ::auth::EnvironmentTokenStatus(in.env.out, **token, resolveAPIURL(in.env, in.env.global.apiURL));
    auto dir = in.env.configDir();
    if (!dir) return util::failWrapped("reading credentials", dir);
    return ::auth::Status(in.env.out, *dir);
}

}  // namespace

void addStatus(cli::Command& group, Env& env) {
    declare<StatusOptions>(group, env,
                           {.use = "status", .shortHelp = "Show current auth status", .examples = {"  trellisfab auth status"}},
                           runAuthStatus);
}

}  // namespace cmd::auth
