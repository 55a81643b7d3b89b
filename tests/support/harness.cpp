#include "support/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <stdexcept>

#include "cmd/env.h"

namespace testsupport {

// ---------------------------------------------------------------- in-process runs

RunResult runInProcess(const std::vector<std::string>& words, const InProcessOptions& opts) {
    ScopedEnv scoped(opts.env);
    std::ostringstream out, err;
    cmd::Env env(out, err);
    const bool tty = opts.stderrTTY;
    env.stderrIsTTY = [tty] { return tty; };
    FakeClock clock;
    clock.attach(env);
    RunResult r;
    r.exitCode = cmd::Run(words, env);
    r.out = out.str();
    r.err = err.str();
    if (opts.sleeps != nullptr) opts.sleeps->insert(opts.sleeps->end(), clock.sleeps.begin(), clock.sleeps.end());
    return r;
}

// ---------------------------------------------------------------- child processes

namespace {

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

RunResult runExe(const std::vector<std::string>& args, const ExeOptions& opts) {
    TempDir home;
    std::map<std::string, std::string> vars;
    const char* path = std::getenv("PATH");
    vars["PATH"] = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    vars["HOME"] = home.path();
    vars["XDG_CONFIG_HOME"] = home.file(".config");
    vars["TZ"] = "UTC";
    for (const auto& [k, v] : opts.env) vars[k] = v;

    std::string exe = opts.exe.empty() ? std::string(TRELLISFAB_EXE) : opts.exe;

    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls are allowed (other threads may hold locks).
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : vars) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings;
    argStrings.push_back(exe);
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        throw std::runtime_error("pipe2 failed");
    }
    int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    pid_t pid = fork();
    if (pid == 0) {
        if (devNull >= 0) dup2(devNull, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        execve(exe.c_str(), argv.data(), envp.data());
        static const char msg[] = "runExe: exec failed\n";
        (void)!::write(2, msg, sizeof msg - 1);
        _exit(127);
    }
    closeFd(devNull);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (pid < 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        throw std::runtime_error("fork failed");
    }

    RunResult r;
    int fds[2] = {outPipe[0], errPipe[0]};
    std::string* sinks[2] = {&r.out, &r.err};
    const auto deadline = std::chrono::steady_clock::now() + opts.timeout;
    bool killed = false;
    while (fds[0] >= 0 || fds[1] >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            if (!killed) kill(pid, SIGKILL);
            killed = true;
            // The pipes close once the child is gone; keep draining briefly.
            left = std::chrono::milliseconds(1000);
        }
        pollfd pfds[2];
        int n = 0;
        int idx[2];
        for (int i = 0; i < 2; ++i) {
            if (fds[i] < 0) continue;
            pfds[n] = pollfd{fds[i], POLLIN, 0};
            idx[n++] = i;
        }
        int rc = poll(pfds, static_cast<nfds_t>(n), static_cast<int>(left.count()));
        if (rc < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (rc == 0 && killed) break;  // a grandchild may still hold the pipes
        for (int j = 0; j < n; ++j) {
            if (pfds[j].revents == 0) continue;
            char buf[65536];
            ssize_t got = ::read(pfds[j].fd, buf, sizeof buf);
            if (got > 0)
                sinks[idx[j]]->append(buf, static_cast<size_t>(got));
            else if (got == 0 || (errno != EINTR && errno != EAGAIN))
                closeFd(fds[idx[j]]);
        }
    }
    closeFd(fds[0]);
    closeFd(fds[1]);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        r.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        r.exitCode = 128 + WTERMSIG(status);
    if (killed) r.err += "\n[runExe: killed after timeout]\n";
    return r;
}

}  // namespace testsupport
