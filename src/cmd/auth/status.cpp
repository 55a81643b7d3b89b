// auth status: who the token that API commands send belongs to and until
// when (the stored one, or the one in TRELLISFAB_TOKEN).
#include "auth/status.h"
#include "cmd/auth/auth.h"
#include "cmd/workspace_default.h"
#include "util/display.h"

namespace cmd::auth {

namespace {

struct StatusOptions {};

util::Status tokenStatus(Invocation& in) {
    auto token = TF_TRY(environmentToken(in.env));
    if (token) return ::auth::EnvironmentTokenStatus(in.env.out, *token, resolveAPIURL(in.env, in.env.global.apiURL));
    auto dir = in.env.configDir();
    if (!dir) return util::failWrapped("reading credentials", dir);
    return ::auth::Status(in.env.out, *dir);
}

util::Status runAuthStatus(Invocation& in, const StatusOptions&) {
    TF_TRY(tokenStatus(in));
    // Only when one is set: without it the report stays as scripts know it.
    // The status is about the login; a broken settings file does not make it
    // fail, but the user hears of it here rather than from the next command.
    auto ws = defaultWorkspace(in.env);
    if (!ws) {
        in.env.err << "Warning: " << util::displayText(ws.error().text()) << "\n";
        return {};
    }
    if (*ws) in.env.out << "Workspace: " << util::displayText((*ws)->slug) << " (from " << (*ws)->source << ")\n";
    return {};
}

}  // namespace

void addStatus(cli::Command& group, Env& env) {
    declare<StatusOptions>(group, env,
                           {.use = "status", .shortHelp = "Show current auth status", .examples = {"  trellisfab auth status"}},
                           runAuthStatus);
}

}  // namespace cmd::auth
