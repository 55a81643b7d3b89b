// auth login: the browser login, or a token given on standard input (the
// work is in src/auth/login).
#include "auth/jwt.h"
#include "auth/login.h"
#include "cmd/auth/auth.h"

namespace cmd::auth {

namespace {

struct LoginOptions {
    bool withToken = false;
};

util::Status runLogin(Invocation& in, const LoginOptions& opts) {
    auto dir = in.env.configDir();
    if (!dir) return util::failWrapped("saving credentials", dir);
    const std::string loginURL = resolveLoginURL(in.env, in.env.global.loginURL);
    const std::string apiURL = resolveAPIURL(in.env, in.env.global.apiURL);
    if (opts.withToken) {
        // For machines without a browser: the token has been obtained
        // elsewhere and is stored exactly as a browser login stores it.
        auto token = TF_TRY(::auth::ReadTokenInput(*in.env.in));
        // A browser login always brings a fresh token; one pasted from
        // elsewhere may be stale, and storing it would only move the failure
        // to the next command. An undecodable token is SaveLogin's to report.
        if (auto payload = ::auth::DecodeJWTPayload(token); payload && payload->IsExpired())
            return util::fail(util::errorf("token expired at {}; create a new one", payload->ExpiresAt()));
        return ::auth::SaveLogin(in.env.out, *dir, token, loginURL, apiURL);
    }
    return ::auth::Login(in.env.out, in.env.openURL, *dir, loginURL, apiURL);
}

}  // namespace

void addLogin(cli::Command& group, Env& env) {
    declare<LoginOptions>(group, env, {.use = "login", .shortHelp = "Log in via browser", .examples = {"  trellisfab auth login"}},
                          runLogin, [](cli::Command& c, LoginOptions& o) {
                              c.addFlag(cli::switchFlag("with-token", "", &o.withToken,
                                                        "Read the token from standard input instead of opening a browser"));
                          });
}

}  // namespace cmd::auth
