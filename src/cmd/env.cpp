#include "cmd/env.h"

#include <sys/stat.h>

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <thread>

#include "auth/jwt.h"
#include "config/config.h"
#include "credentials/credentials.h"
#include "endpoint/endpoint.h"

namespace cmd {

bool stderrIsTTY() {
    struct stat st {};
    if (fstat(2, &st) != 0) return false;
    return S_ISCHR(st.st_mode);
}

util::Result<client::Client> newAPIClient(const GlobalOptions& g, std::ostream& verboseOut) {
    auto token = credentials::EnvironmentToken();
    if (!token) return client::Client::FromCredentials(g.apiURL, g.verbose, verboseOut);
    // The same check as a token a login receives: three parts of base64url
    // characters with a decodable payload. It also keeps anything that could
    // break the Authorization header line off the wire.
    if (auto payload = auth::DecodeJWTPayload(*token); !payload)
        return util::failWrapped(fmt::format("decoding token from {}", credentials::kTokenVariable), payload);
    return client::Client::New(endpoint::APIURL(g.apiURL), std::move(*token), g.verbose, verboseOut);
}

Env::Env(std::ostream& o, std::ostream& e)
    : out(o),
      err(e),
      in(&std::cin),
      stderrIsTTY(&cmd::stderrIsTTY),
      // Only the process's own standard output can be a terminal.
      stdoutIsTTY([&o] { return &o == &std::cout && isatty(1) == 1; }),
      getenv([](const std::string& name) -> std::optional<std::string> {
          const char* v = std::getenv(name.c_str());
          if (v == nullptr) return std::nullopt;
          return std::string(v);
      }),
      configDir(&::config::ConfigDir),
      now([] { return Clock::now(); }),
      sleep([](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }),
      newClient(&newAPIClient) {}

}  // namespace cmd
