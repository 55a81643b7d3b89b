// auth login: the browser login (the work is in src/auth/login).
#include "auth/login.h"
#include "cmd/auth/auth.h"
#include "endpoint/endpoint.h"

namespace cmd::auth {

namespace {

struct LoginOptions {};

util::Status runLogin(Invocation& in, const LoginOptions&) {
    const std::string loginURL = endpoint::LoginURL(in.env.global.loginURL);
    const std::string apiURL = endpoint::APIURL(in.env.global.apiURL);
    return ::auth::Login(in.env.out, loginURL, apiURL);
}

}  // namespace

void addLogin(cli::Command& group, Env& env) {
    declare<LoginOptions>(group, env, {.use = "login", .shortHelp = "Log in via browser", .examples = {"  trellisfab auth login"}},
                          runLogin);
}

}  // namespace cmd::auth
