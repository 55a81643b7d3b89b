// The entry point's rules: run the tree, report the error, pick the exit code.
#include "cmd/run.h"

#include <new>

#include "cmd/report.h"
#include "cmd/root.h"
#include "util/fd_output.h"

namespace cmd {

int finishRun(const util::Status& result, std::ostream& err) {
    if (result) return 0;
    const util::Error& e = result.error();
    if (std::string text = FormatError(&e); !text.empty()) err << text << "\n";
    // Only the error itself counts: an error that wraps an exit code does not.
    if (const auto* coded = e.as<exitCodeError>()) return coded->ExitCode();
    return 1;
}

util::Error outOfMemory() {
    return util::makeError("out of memory: the operation needed more memory than the system would give");
}

namespace {

// The tree of the last RunOnce: still reachable from here (volatile: the
// store is kept), so a leak checker does not count it. A process that runs
// more than once (a test) frees the one before, so only one is ever kept.
cli::Command* volatile gKeptTree = nullptr;

int runTree(const std::vector<std::string>& words, Env& env, bool keepTree) {
    util::Status result;
    try {
        auto root = NewRootCommand(env);
        result = cli::execute(*root, words, cli::Streams{env.out, env.err}, kVersion);
        if (keepTree) {
            delete gKeptTree;
            gKeptTree = root.release();
        }
    } catch (const std::bad_alloc&) {
        // The one report still ends the run: what ran out is released by
        // now, and the report needs little.
        result = util::fail(outOfMemory());
    }
    // Output that never reached its file is a failure, whatever the
    // command made of it: a listing to a full disk must not exit 0.
    if (auto written = util::outputStatus(env.out); !written && result) result = written;
    return finishRun(result, env.err);
}

}  // namespace

int Run(const std::vector<std::string>& words, Env& env) { return runTree(words, env, false); }

int RunOnce(const std::vector<std::string>& words, Env& env) { return runTree(words, env, true); }

}  // namespace cmd
