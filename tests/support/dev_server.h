// The development platform (trellisfab-devserver) as a child process on a
// free loopback port, for end-to-end tests.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

class DevServerProcess {
public:
    // Starts the built devserver with --listen 127.0.0.1:0 --quiet and the
    // extra arguments, and waits up to 30 s for its "listening on" line.
    // url() stays empty when it did not start.
    explicit DevServerProcess(const std::vector<std::string>& extraArgs);
    ~DevServerProcess();  // SIGTERM, then waits for it
    DevServerProcess(const DevServerProcess&) = delete;
    DevServerProcess& operator=(const DevServerProcess&) = delete;

    const std::string& url() const { return url_; }

private:
    pid_t pid_ = -1;
    int stdout_ = -1;
    std::string url_;
};

}  // namespace testsupport
