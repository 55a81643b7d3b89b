#include "cmd/env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <thread>

#include "auth/jwt.h"
#include "auth/login.h"
#include "config/config.h"
#include "credentials/credentials.h"
#include "endpoint/endpoint.h"

namespace cmd {

namespace {

std::optional<std::string> processVariable(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

std::string variable(const Env& env, const char* name) { return env.getenv(name).value_or(""); }

// The folder whose credentials file the endpoints may come from; none
// (the empty text) when it cannot be found.
std::string storedEndpointsFolder(const Env& env) { return env.configDir().value_or(""); }

}  // namespace

bool stderrIsTTY() {
    struct stat st {};
    if (fstat(2, &st) != 0) return false;
    return S_ISCHR(st.st_mode);
}

bool stdoutIsTTY() { return ::isatty(1) == 1; }

util::Result<std::string> Env::configDir() const {
    return ::config::ConfigDir(variable(*this, "XDG_CONFIG_HOME"), variable(*this, "HOME"));
}

std::string resolveAPIURL(const Env& env, const std::string& flagValue) {
    return endpoint::APIURL(flagValue, variable(env, endpoint::kAPIURLVariable), storedEndpointsFolder(env));
}

std::string resolveLoginURL(const Env& env, const std::string& flagValue) {
    return endpoint::LoginURL(flagValue, variable(env, endpoint::kLoginURLVariable), storedEndpointsFolder(env));
}

util::Result<std::optional<std::string>> environmentToken(const Env& env) {
    std::string token = variable(env, credentials::kTokenVariable);
    if (token.empty()) return std::optional<std::string>();
    // It goes out as a header line on every request: the same bound as a
    // token given on standard input.
    if (token.size() > ::auth::kMaxTokenInput)
        return util::fail(
            util::errorf("token in {} is longer than {} bytes", credentials::kTokenVariable, ::auth::kMaxTokenInput));
    return std::optional<std::string>(std::move(token));
}

util::Result<client::Client> newAPIClient(const Env& env, const GlobalOptions& g, std::ostream& verboseOut) {
    auto token = environmentToken(env);
    if (!token) return util::fail(token.error());
    if (!*token) {
        auto dir = env.configDir();
        if (!dir) return util::failWrapped("loading credentials", dir);
        return client::Client::FromCredentials(*dir, resolveAPIURL(env, g.apiURL), g.verbose, verboseOut,
                                               util::certificateEnvironment(env.getenv));
    }
    // The same check as a token a login receives: three parts of base64url
    // characters with a decodable payload. It also keeps anything that could
    // break the Authorization header line off the wire.
    if (auto payload = ::auth::DecodeJWTPayload(**token); !payload)
        return util::failWrapped(fmt::format("decoding token from {}", credentials::kTokenVariable), payload);
    return client::Client::New(resolveAPIURL(env, g.apiURL), std::move(**token), g.verbose, verboseOut,
                               util::certificateEnvironment(env.getenv));
}

Env::Env(std::ostream& o, std::ostream& e)
    : out(o),
      err(e),
      in(&std::cin),
      stderrIsTTY(&cmd::stderrIsTTY),
      stdoutIsTTY(&cmd::stdoutIsTTY),
      now([] { return Clock::now(); }),
      sleep([](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }),
      getenv(&processVariable),
      openURL(&::auth::openBrowser),
      newClient([this](const GlobalOptions& g, std::ostream& verboseOut) { return newAPIClient(*this, g, verboseOut); }) {}

}  // namespace cmd
