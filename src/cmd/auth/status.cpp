// auth status: who the token that API commands send belongs to and until
// when (the stored one, or the one in TRELLISFAB_TOKEN).
#include "auth/status.h"
#include "cmd/auth/auth.h"
#include "credentials/credentials.h"
#include "endpoint/endpoint.h"

namespace cmd::auth {

namespace {

struct StatusOptions {};

util::Status runAuthStatus(Invocation& in, const StatusOptions&) {
    if (auto token = credentials::EnvironmentToken())
        return ::auth::EnvironmentTokenStatus(in.env.out, *token, endpoint::APIURL(in.env.global.apiURL));
    return ::auth::Status(in.env.out);
}

}  // namespace

void addStatus(cli::Command& group, Env& env) {
    declare<StatusOptions>(group, env,
                           {.use = "status", .shortHelp = "Show current auth status", .examples = {"  trellisfab auth status"}},
                           runAuthStatus);
}

}  // namespace cmd::auth
