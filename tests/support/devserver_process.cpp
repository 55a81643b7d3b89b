/*
 * Starts the development platform, learns its address from the first line it prints, and builds
 * the client options that point at that address. The constructor does not throw when the start
 * fails but leaves url() empty, so callers check it first. The destructor ends the process and
 * then closes the pipe.
 */
#include "support/devserver_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace testsupport {

DevServer::DevServer(std::vector<std::string> extraArgs) {
#ifdef TRELLISFAB_DEVSERVER_EXE
    // Port 0 lets the system pick a free port, so parallel tests do not collide; the real one is
    // known only from the printed line.
    std::vector<std::string> args = {TRELLISFAB_DEVSERVER_EXE, "--listen", "127.0.0.1:0", "--quiet"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(devNull, 0);
        dup2(out[1], 1);
        dup2(devNull, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    ::close(out[1]);
    ::close(devNull);
    if (pid_ < 0) {
        ::close(out[0]);
        return;
    }
    // The first line is "listening on http://127.0.0.1:PORT".
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The line may arrive in pieces, so reading goes on until a newline, the end of the output or
    // the deadline.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[256];
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
    }
    // Kept open until destruction: with the read end closed, a later write by the server would
    // raise SIGPIPE.
    stdout_ = out[0];
    const std::string prefix = "listening on ";
    if (line.starts_with(prefix)) url_ = line.substr(prefix.size(), line.find('\n') - prefix.size());
#else
    (void)extraArgs;
#endif
}

DevServer::~DevServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // Reaps the server, so no zombie stays behind.
        waitpid(pid_, &status, 0);
    }
    if (stdout_ >= 0) ::close(stdout_);
}

ExeOptions devServerClientOptions(const DevServer& server, const TempDir& home) {
    const char* path = std::getenv("PATH");
    ExeOptions opts;
    opts.env = {{"HOME", home.path()},
                {"XDG_CONFIG_HOME", home.file("config")},
                {"TRELLISFAB_API_URL", server.url()},
                {"PATH", std::string(TRELLISFAB_SOURCE_DIR) + "/scripts/stub-opener:" + (path ? path : "/usr/bin:/bin")}};
    opts.timeout = std::chrono::seconds(120);
    return opts;
}

}  // namespace testsupport
