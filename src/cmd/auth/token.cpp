// auth token: the token that API commands send, for a CI secret or another
// tool. It is taken from the client the API commands would build, so that it
// is the same token, checked the same way, with the same "not logged in".
#include "cmd/auth/auth.h"

#include "util/fd_output.h"

namespace cmd::auth {

namespace {

struct TokenOptions {};

util::Status runAuthToken(Invocation& in, const TokenOptions&) {
    auto c = TF_TRY(in.client());
    // The token's characters were checked when the client was built: only
    // base64url and dots reach the output.
    in.env.out << c.token() << "\n";
    TF_TRY(util::outputStatus(in.env.out));
    return {};
}

}  // namespace

void addToken(cli::Command& group, Env& env) {
    declare<TokenOptions>(
        group, env,
        {.use = "token",
         .shortHelp = "Print the token that API commands send",
         .longHelp = "Print the token that API commands send (TRELLISFAB_TOKEN when it is set, else the\n"
                     "stored one) and a line break, nothing else.\n\n"
                     "Use it to give a CI job its TRELLISFAB_TOKEN secret. Anyone who holds the token\n"
                     "acts as you on the platform until it expires: keep it secret, never print it\n"
                     "in build logs or commit it.",
         .examples = {"  trellisfab auth token",
                      "  export TRELLISFAB_TOKEN=\"$(trellisfab auth token)\""},
         .usage = Usage::Never},
        runAuthToken);
}

}  // namespace cmd::auth
