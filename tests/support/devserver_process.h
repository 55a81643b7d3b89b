// The development platform as a child process for end-to-end tests, and the
// environment under which the built trellisfab talks to it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/harness.h"

namespace testsupport {

// trellisfab-devserver on a free loopback port, stopped at destruction.
// url() is empty when it did not start (or is not part of the build).
class DevServer {
public:
    explicit DevServer(std::vector<std::string> extraArgs);
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    const std::string& url() const { return url_; }

private:
    pid_t pid_ = -1;
    int stdout_ = -1;
    std::string url_;
};

// Options for runExe: a home and configuration folder under home, the API at
// server, and the stub opener first on PATH so that `auth login` follows an
// auto-approving login page back to its loopback callback.
ExeOptions devServerClientOptions(const DevServer& server, const TempDir& home);

}  // namespace testsupport
