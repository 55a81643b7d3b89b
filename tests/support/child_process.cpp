#include "support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "support/fixtures.h"

namespace testsupport {

// Shared by the owning Child and its reader thread. While the thread runs, mu guards fds and text;
// a descriptor of -1 means that this stream is finished, which is how wait learns that everything
// was read.
struct Child::Output {
    int fds[2] = {-1, -1};  // the child's stdout and stderr, read ends
    std::mutex mu;
    std::string text[2];
    // Set once the child is reaped: a grandchild holding the pipes open
    // must not keep the reader going for ever.
    std::atomic<bool> stop{false};
    // Lives as long as the Child, so a test can look into the folder until then; null when the
    // caller chose HOME.
    std::unique_ptr<TempDir> home;
};

namespace {

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}
}  // namespace

Child::Child(const std::vector<std::string>& args, const ChildOptions& opts) : output_(std::make_unique<Output>()) {
    std::map<std::string, std::string> vars;
    const char* path = std::getenv("PATH");
    vars["PATH"] = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    vars["TZ"] = "UTC";
    // Nothing but loopback, unless the test names a proxy of its own (it
    // then sets every proxy variable it means to have).
    auto proxies = deadProxyVariables();
    proxies.emplace("HTTP_PROXY", "");
    bool ownProxy = false;
    for (const auto& [name, value] : proxies) ownProxy = ownProxy || opts.env.contains(name);
    if (!ownProxy) vars.merge(deadProxyVariables());
    if (!opts.env.contains("HOME")) {
        output_->home = std::make_unique<TempDir>();
        const std::string& h = output_->home->path();
        vars["HOME"] = h;
        if (opts.uid && ::chown(h.c_str(), *opts.uid, opts.gid.value_or(static_cast<gid_t>(-1))) != 0)
            throw std::runtime_error("chown " + h + ": " + std::strerror(errno));
    }
    for (const auto& [k, v] : opts.env) vars[k] = v;
    if (!vars.contains("XDG_CONFIG_HOME")) vars["XDG_CONFIG_HOME"] = vars["HOME"] + "/.config";

    const std::string exe = opts.exe.empty() ? std::string(TRELLISFAB_EXE) : opts.exe;

    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls (other threads may hold locks).
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : vars) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings{exe};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);
    const bool switchUser = opts.uid.has_value();
    const uid_t uid = opts.uid.value_or(0);
    const gid_t gid = opts.gid.value_or(static_cast<gid_t>(uid));

    if (opts.input.size() > 64 * 1024) throw std::runtime_error("Child: standard input larger than a pipe holds");
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    // The input waits in the pipe; the end of it is the end of the input.
    for (size_t done = 0; done < opts.input.size();) {
        ssize_t n = ::write(in[1], opts.input.data() + done, opts.input.size() - done);
        if (n <= 0) throw std::runtime_error("writing the child's input failed");
        done += static_cast<size_t>(n);
    }
    closeFd(in[1]);

    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig : {SIGINT, SIGTERM, SIGPIPE}) ::sigaction(sig, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (switchUser && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) {
            static const char msg[] = "Child: cannot switch user\n";
            (void)!::write(2, msg, sizeof msg - 1);
            _exit(126);
        }
        ::execve(exe.c_str(), argv.data(), envp.data());
        static const char msg[] = "Child: exec failed\n";
        (void)!::write(2, msg, sizeof msg - 1);
        _exit(127);
    }
    closeFd(in[0]);
    closeFd(out[1]);
    closeFd(err[1]);
    output_->fds[0] = out[0];
    output_->fds[1] = err[0];
    if (pid_ < 0) {
        closeFd(output_->fds[0]);
        closeFd(output_->fds[1]);
        throw std::runtime_error("fork failed");
    }
    reader_ = std::thread(drain, output_.get());
}

Child::~Child() {
    // A limit of zero checks once and then kills. Going through wait also joins the reader;
    // destroying a joinable std::thread would end the test program.
    if (!reaped_ && pid_ > 0) (void)wait(std::chrono::milliseconds(0));
}

void Child::signal(int sig) const {
    // Once reaped, the pid may belong to another process, so nothing is sent.
    if (!reaped_ && pid_ > 0) ::kill(pid_, sig);
}

ChildResult Child::wait(std::chrono::milliseconds limit) {
    ChildResult r;
    if (reaped_) throw std::logic_error("Child: waited for twice");
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + limit;
    int status = 0;
    for (;;) {
        pid_t got = ::waitpid(pid_, &status, WNOHANG);
        if (got == pid_) break;
        if (got < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            r.killed = true;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        // Finely at first: a run of the client lasts about a millisecond,
        // and tests time whole runs with this.
        const bool early = std::chrono::steady_clock::now() - start < std::chrono::milliseconds(20);
        std::this_thread::sleep_for(early ? std::chrono::microseconds(100) : std::chrono::microseconds(10000));
    }
    reaped_ = true;
    if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);

    // What the child wrote last is still in the pipes: a moment to read it.
    const auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < grace) {
        {
            std::lock_guard lock(output_->mu);
            if (output_->fds[0] < 0 && output_->fds[1] < 0) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    output_->stop = true;
    reader_.join();
    r.out = std::move(output_->text[0]);
    r.err = std::move(output_->text[1]);
    if (r.killed) r.err += "\n[Child: killed after the time limit]\n";
    return r;
}

void Child::drain(Output* o) {
    for (;;) {
        pollfd p[2];
        int idx[2];
        nfds_t n = 0;
        {
            // The lock covers only the copying of the descriptors, not poll, so wait can look at
            // them meanwhile.
            std::lock_guard lock(o->mu);
            for (int i = 0; i < 2; ++i)
                if (o->fds[i] >= 0) {
                    p[n] = pollfd{o->fds[i], POLLIN, 0};
                    // Maps the poll entry back to its stream: once stdout is closed, p[0] is
                    // stderr and idx[0] is 1.
                    idx[n++] = i;
                }
        }
        if (n == 0 || o->stop) break;
        int rc = ::poll(p, n, 50);
        if (rc < 0 && errno != EINTR) break;
        for (nfds_t j = 0; rc > 0 && j < n; ++j) {
            // A hang-up without data also sets revents; read then returns 0 and the stream is
            // closed below.
            if (p[j].revents == 0) continue;
            char buf[65536];
            ssize_t got = ::read(p[j].fd, buf, sizeof buf);
            std::lock_guard lock(o->mu);
            if (got > 0) o->text[idx[j]].append(buf, static_cast<size_t>(got));
            else if (got == 0 || (errno != EINTR && errno != EAGAIN)) closeFd(o->fds[idx[j]]);
        }
    }
    std::lock_guard lock(o->mu);
    closeFd(o->fds[0]);
    closeFd(o->fds[1]);
}

ChildResult runChild(const std::vector<std::string>& args, const ChildOptions& opts, std::chrono::milliseconds limit) {
    Child c(args, opts);
    return c.wait(limit);
}

// The identity change cannot be undone, so it happens in a forked process whose exit code names
// the step that failed: 2 for the switch, 3 for the program, 4 for the folder.
std::string unreachableBy(uid_t uid, gid_t gid, const std::string& exe, const std::string& folder) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) _exit(2);
        // access checks with the real user ID, which setuid called by root changes too.
        if (::access(exe.c_str(), X_OK) != 0) _exit(3);
        if (::access(folder.c_str(), R_OK | W_OK | X_OK) != 0) _exit(4);
        _exit(0);
    }
    if (pid < 0) return "fork failed";
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const std::string who = "uid " + std::to_string(uid);
    if (!WIFEXITED(status)) return "the probe as " + who + " did not exit";
    switch (WEXITSTATUS(status)) {
        case 0: return "";
        case 2: return "cannot switch to " + who;
        case 3: return who + " cannot run " + exe + " (a parent folder closed to others?)";
        case 4: return who + " cannot work in " + folder + " (a parent folder closed to others?)";
        default: return "the probe as " + who + " failed";
    }
}

}  // namespace testsupport
