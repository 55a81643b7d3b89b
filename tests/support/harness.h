// Test harnesses: run the command tree in-process with captured streams, or
// run the built executable in a clean environment. The fixtures come along.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace testsupport {

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// In-process run of `trellisfab <words...>`: stdout/stderr captured,
// stderrTTY and stdoutTTY as given, pauses skipped (a fake clock advances by
// each pause). The run sees only the environment variables in env, never the
// process's (XDG_CONFIG_HOME should point at a TempDir). No browser is
// opened: the opener fails unless openURL is given.
struct InProcessOptions {
    bool stderrTTY = false;
    bool stdoutTTY = false;
    std::string stdinText;  // standard input of the run
    std::map<std::string, std::string> env;
    std::function<util::Status(const std::string& url)> openURL;
    std::vector<std::chrono::nanoseconds>* sleeps = nullptr;  // records pauses when set
    // Standard output of the run when set (RunResult::out stays empty),
    // such as a stream on a device that refuses every write.
    std::ostream* out = nullptr;
};
RunResult runInProcess(const std::vector<std::string>& words, const InProcessOptions& opts = {});

// Runs build/trellisfab as a child process with a clean environment: only
// PATH, HOME (a fresh temp dir removed afterwards), XDG_CONFIG_HOME
// (HOME/.config), TZ=UTC, then opts.env on top (which may replace any of
// them). stdin is empty. Kills it after `timeout` (exit code 137 then).
// A child killed by signal N reports 128+N.
struct ExeOptions {
    std::map<std::string, std::string> env;
    std::chrono::seconds timeout{60};
    std::string exe;  // defaults to the built trellisfab
};
RunResult runExe(const std::vector<std::string>& args, const ExeOptions& opts = {});

}  // namespace testsupport
