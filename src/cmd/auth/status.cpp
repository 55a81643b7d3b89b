// auth status: who the stored token belongs to and until when.
#include "auth/status.h"
#include "cmd/auth/auth.h"

namespace cmd::auth {

namespace {

struct StatusOptions {};

util::Status runAuthStatus(Invocation& in, const StatusOptions&) { return ::auth::Status(in.env.out); }

}  // namespace

void addStatus(cli::Command& group, Env& env) {
    declare<StatusOptions>(group, env,
                           {.use = "status", .shortHelp = "Show current auth status", .examples = {"  trellisfab auth status"}},
                           runAuthStatus);
}

}  // namespace cmd::auth
