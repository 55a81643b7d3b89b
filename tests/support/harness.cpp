#include "support/harness.h"

#include <sstream>
#include <utility>

#include "cmd/env.h"
#include "cmd/run.h"
#include "support/child_process.h"

namespace testsupport {

// ---------------------------------------------------------------- in-process runs

RunResult runInProcess(const std::vector<std::string>& words, const InProcessOptions& opts) {
    std::ostringstream out, err;
    cmd::Env env(opts.out != nullptr ? *opts.out : out, err);
    setEnvironment(env, opts.env);
    env.openURL = opts.openURL ? opts.openURL : [](const std::string&) -> util::Status {
        return util::fail("no browser in an in-process run");
    };
    const bool tty = opts.stderrTTY;
    env.stderrIsTTY = [tty] { return tty; };
    const bool outTTY = opts.stdoutTTY;
    env.stdoutIsTTY = [outTTY] { return outTTY; };
    std::istringstream in(opts.stdinText);
    env.in = &in;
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

RunResult runExe(const std::vector<std::string>& args, const ExeOptions& opts) {
    ChildOptions child;
    child.env = opts.env;
    child.exe = opts.exe;
    ChildResult c = runChild(args, child, opts.timeout);
    RunResult r;
    // SIGKILL is 9, so a killed child reports 128 + 9 = 137.
    r.exitCode = c.signal != 0 ? 128 + c.signal : c.exitCode;
    r.out = std::move(c.out);
    r.err = std::move(c.err);
    return r;
}

}  // namespace testsupport
