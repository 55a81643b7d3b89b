#include "cmd/env.h"

#include <sys/stat.h>

#include <thread>

namespace cmd {

bool stderrIsTTY() {
    struct stat st {};
    if (fstat(2, &st) != 0) return false;
    return S_ISCHR(st.st_mode);
}

Env::Env(std::ostream& o, std::ostream& e)
    : out(o),
      err(e),
      stderrIsTTY(&cmd::stderrIsTTY),
      now([] { return Clock::now(); }),
      sleep([](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }),
      newClient([](const GlobalOptions& g, std::ostream& verboseOut) {
          return client::Client::FromCredentials(g.apiURL, g.verbose, verboseOut);
      }) {}

}  // namespace cmd
