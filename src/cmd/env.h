// What every command handler works with: the output streams, the terminal
// test, the clock and pauses, the environment variables, the browser opener,
// the global options, and the factory of the API client. All of it is
// injected, so that command tests run in-process, fast, against a scripted
// server, compare exact bytes, and leave the process environment alone.
#pragma once

#include <chrono>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "client/client.h"
#include "util/error.h"

namespace cmd {

// The root's persistent flags (and --version), filled by the parser.
struct GlobalOptions {
    std::string apiURL;
    std::string loginURL;
    bool verbose = false;
    bool version = false;
};

using Clock = std::chrono::steady_clock;

struct Env {
    std::ostream& out;
    std::ostream& err;
    // Standard input (read only by `auth login --with-token`).
    std::istream* in;
    // Whether standard error is a character device (see stderrIsTTY).
    std::function<bool()> stderrIsTTY;
    // Whether standard output is a terminal (see stdoutIsTTY).
    std::function<bool()> stdoutIsTTY;
    // Monotonic clock and pauses.
    std::function<Clock::time_point()> now;
    std::function<void(std::chrono::nanoseconds)> sleep;
    // The environment variable name, or nullopt when it is unset. A run
    // reads the process environment; tests give each run its own.
    std::function<std::optional<std::string>(const std::string& name)> getenv;
    // Shows url in the user's browser; a run starts xdg-open.
    std::function<util::Status(const std::string& url)> openURL;
    GlobalOptions global;
    // Builds the API client from the global options and the token
    // (TRELLISFAB_TOKEN, else the stored credentials); verbose lines, and the
    // warnings about where the token goes, go to the given stream. A run
    // uses newAPIClient on this Env; tests replace it.
    std::function<util::Result<client::Client>(const GlobalOptions&, std::ostream& verboseOut)> newClient;

    // The warnings about where the token goes have been given (once a run).
    mutable bool tokenWarningsGiven = false;

    Env(std::ostream& o, std::ostream& e);
    // The default factory refers to this Env: a copy would share it.
    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;

    // The configuration folder, from getenv: XDG_CONFIG_HOME/trellisfab when
    // that is set and not empty, else HOME/.config/trellisfab (HOME unset:
    // the user's home folder from the password database). Creates nothing.
    // A folder relative to the working folder is an error.
    util::Result<std::string> configDir() const;
};

// The API base URL in force: flagValue, else TRELLISFAB_API_URL, else the
// stored "api_url", else the built-in default.
std::string resolveAPIURL(const Env& env, const std::string& flagValue);
// The login base URL in force, chosen the same way (TRELLISFAB_LOGIN_URL,
// "login_url").
std::string resolveLoginURL(const Env& env, const std::string& flagValue);

// The token of TRELLISFAB_TOKEN, or nullopt when it is unset or empty. A
// value longer than a token read from standard input may be is refused:
// "token in TRELLISFAB_TOKEN is longer than %d bytes".
util::Result<std::optional<std::string>> environmentToken(const Env& env);

// The client factory of a real run: the token of TRELLISFAB_TOKEN when it is
// set (checked as a login checks a token, so a malformed one is never sent),
// else the stored credentials; the API base URL resolved as always.
util::Result<client::Client> newAPIClient(const Env& env, const GlobalOptions& g, std::ostream& verboseOut);

// True when standard error (fd 2) is a character device.
bool stderrIsTTY();
// True when standard output (fd 1) is a terminal: a file or a pipe gets a
// result's text as it is.
bool stdoutIsTTY();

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

}  // namespace cmd
