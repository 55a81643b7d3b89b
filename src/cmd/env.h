// What every command handler works with: the output streams, the terminal
// test, the clock and pauses (injected so that tests run in-process and
// fast), and the flag values the parser fills for the run.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "util/error.h"

namespace cmd {

// Flag values of one run. The tree binds its flags to these members; a new
// Options per run means every flag starts at its default.
struct Options {
    // Global options.
    std::string apiURL;
    std::string loginURL;
    bool verbose = false;
    bool version = false;

    // Local flags (one command runs per process, so commands share members
    // of the same meaning).
    std::string workspace;
    bool json = false;
    bool wait = false;
    std::chrono::nanoseconds timeout = std::chrono::minutes(5);
    std::string order;
    std::vector<std::string> status;
    std::string title;
    std::string comment;
};

using Clock = std::chrono::steady_clock;

struct Env {
    std::ostream& out;
    std::ostream& err;
    // Whether standard error is a character device (see stderrIsTTY).
    std::function<bool()> stderrIsTTY;
    // Monotonic clock and pauses.
    std::function<Clock::time_point()> now;
    std::function<void(std::chrono::nanoseconds)> sleep;
    Options opts;

    Env(std::ostream& o, std::ostream& e);
};

// True when standard error (fd 2) is a character device.
bool stderrIsTTY();

// An error that carries a process exit code. Its text is its message.
class exitCodeError : public util::ErrorNode {
public:
    exitCodeError(int code, std::string message) : code_(code), message_(std::move(message)) {}
    std::string text() const override { return message_; }
    int ExitCode() const { return code_; }

private:
    int code_;
    std::string message_;
};

inline util::Error exitError(int code, std::string message) {
    return util::make<exitCodeError>(code, std::move(message));
}

// Builds the whole trellisfab tree bound to env (handlers capture env).
std::unique_ptr<cli::Command> NewRootCommand(Env& env);

// Runs one command line (words after the program name) and returns the
// process exit code; writes the error report to env.err.
int Run(const std::vector<std::string>& words, Env& env);

// The version set once in the build (project() in CMakeLists.txt).
inline constexpr const char* kVersion = TRELLISFAB_VERSION;

}  // namespace cmd
