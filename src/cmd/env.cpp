#include "cmd/env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <thread>

#include "auth/jwt.h"
#include "auth/login.h"
#include "config/locations.h"
#include "credentials/credentials.h"
#include "endpoint/endpoint.h"
#include "http/exchange.h"
#include "util/display.h"
#include "util/text.h"
#include "util/url.h"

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

// The host of an absolute URL as written (read leniently: a URL that will
// be refused later is still worth the warning), without brackets.
std::string hostOf(std::string_view url) {
    std::string_view authority = util::authorityOf(url);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.starts_with('[')) return std::string(authority.substr(1, authority.find(']') - 1));
    return std::string(authority.substr(0, authority.rfind(':')));
}

bool isLoopbackHost(const std::string& host) {
    const std::string h = util::toLower(host);
    if (h == "localhost" || h == "::1") return true;
    return h.starts_with("127.") && h.find_first_not_of("0123456789.") == std::string::npos;
}

// Where the token is about to go, said once per run on the stream of the
// verbose lines (a completion's lookup passes one that goes nowhere): to an
// origin other than the one it was stored with (a mistyped --api-url or
// TRELLISFAB_API_URL hands it to a stranger), or in the clear to a host
// off this machine. storedURL is the API URL stored with the token; none
// for a token the user gave together with the URL.
void warnAboutTheTokensWay(const Env& env, std::ostream& out, const std::string& apiURL,
                           const std::optional<std::string>& storedURL) {
    if (env.tokenWarningsGiven) return;
    env.tokenWarningsGiven = true;
    const std::string shownURL = util::displayText(util::withoutPassword(apiURL));
    if (storedURL && !storedURL->empty() && http::originOf(*storedURL) != http::originOf(apiURL))
        out << "Warning: the stored token was saved for " << util::displayText(util::withoutPassword(*storedURL))
            << " and is being sent to " << shownURL << "\n";
    const std::string host = hostOf(apiURL);
    if (util::equalFold(util::schemeOf(apiURL), "http") && !host.empty() && !isLoopbackHost(host))
        out << "Warning: the token is being sent over plain http to " << util::displayText(host)
            << ": anyone on the network path can read it\n";
    out.flush();
}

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
    auto token = TF_TRY(environmentToken(env));
    if (!token) {
        auto dir = env.configDir();
        if (!dir) return util::failWrapped("loading credentials", dir);
        // Read once: the token for the client, the API URL stored with it for the warning.
        const auto stored = credentials::Load(*dir);
        auto c = TF_TRY(client::Client::FromStored(stored, resolveAPIURL(env, g.apiURL), g.verbose, verboseOut,
                                                   util::certificateEnvironment(env.getenv)));
        const std::string storedURL = stored && stored->has_value() ? (*stored)->APIURL : std::string();
        warnAboutTheTokensWay(env, verboseOut, c.apiURL(), storedURL);
        return c;
    }
    // The same check as a token a login receives: three parts of base64url
    // characters with a decodable payload. It also keeps anything that could
    // break the Authorization header line off the wire.
    if (auto payload = ::auth::DecodeJWTPayload(*token); !payload)
        return util::failWrapped(fmt::format("decoding token from {}", credentials::kTokenVariable), payload);
    auto c = client::Client::New(resolveAPIURL(env, g.apiURL), std::move(*token), g.verbose, verboseOut,
                                 util::certificateEnvironment(env.getenv));
    warnAboutTheTokensWay(env, verboseOut, c.apiURL(), std::nullopt);
    return c;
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
