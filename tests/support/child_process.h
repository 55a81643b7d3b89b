// The built trellisfab as a child process that a test can act on while it
// runs: text on its standard input, another user's identity, signals, in a
// clean environment. runExe is the plain run to the end on top of it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct ChildOptions {
    // On top of PATH, HOME (a fresh folder unless given), XDG_CONFIG_HOME
    // (HOME/.config unless given), TZ=UTC and the dead proxy of
    // deadProxyVariables (left out when env names a proxy variable: the
    // test then sets the proxies it wants itself).
    std::map<std::string, std::string> env;
    // Standard input; small enough to fit the pipe (up to 64 KiB).
    std::string input;
    // Runs the child as this user and group (the parent must be root).
    std::optional<uid_t> uid;
    std::optional<gid_t> gid;
    std::string exe;  // defaults to the built trellisfab
};

struct ChildResult {
    int exitCode = -1;   // when it exited
    int signal = 0;      // when a signal ended it
    bool killed = false; // when the time limit ran out and it was killed
    std::string out;
    std::string err;
};

// Started at construction, with SIGINT, SIGTERM and SIGPIPE at their default
// actions and no signal blocked, whatever the test runner has set. Its
// output is drained all along so that it never blocks on a full pipe. The
// destructor kills and reaps a child that was not waited for.
class Child {
public:
    Child(const std::vector<std::string>& args, const ChildOptions& opts = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int sig) const;
    // Waits for the end, killing the child once limit has passed.
    ChildResult wait(std::chrono::milliseconds limit);

private:
    struct Output;
    static void drain(Output* o);

    pid_t pid_ = -1;
    std::unique_ptr<Output> output_;
    std::thread reader_;
    bool reaped_ = false;
};

// Starts, waits up to limit, returns the result.
ChildResult runChild(const std::vector<std::string>& args, const ChildOptions& opts,
                     std::chrono::milliseconds limit = std::chrono::seconds(60));

// Whether uid/gid could run a program at exe and work in folder: switches
// identity in a throw-away child and tries. The reason when not, else "".
std::string unreachableBy(uid_t uid, gid_t gid, const std::string& exe, const std::string& folder);

}  // namespace testsupport
