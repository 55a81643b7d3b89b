/*
 * The auth command handlers hand the output stream to the auth library and return its status.
 * Login first resolves both URLs, starting from the option values.
 */
#include "auth/login.h"
#include "auth/status.h"
#include "cmd/handlers.h"
#include "endpoint/endpoint.h"

namespace cmd {

Status runLogin(Env& env, Command&, const Args&) {
    const std::string loginURL = endpoint::LoginURL(env.opts.loginURL);
    const std::string apiURL = endpoint::APIURL(env.opts.apiURL);
    return auth::Login(env.out, loginURL, apiURL);
}

Status runLogout(Env& env, Command&, const Args&) { return auth::Logout(env.out); }

Status runAuthStatus(Env& env, Command&, const Args&) { return auth::Status(env.out); }

}  // namespace cmd
