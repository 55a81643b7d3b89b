// The entry point's rules: run the tree, report the error, pick the exit code.
#include "cmd/run.h"

#include "cmd/report.h"
#include "cmd/root.h"

namespace cmd {

int finishRun(const util::Status& result, std::ostream& err) {
    if (result) return 0;
    const util::Error& e = result.error();
    if (std::string text = FormatError(&e); !text.empty()) err << text << "\n";
    // Only the error itself counts: an error that wraps an exit code does not.
    if (const auto* coded = e.as<exitCodeError>()) return coded->ExitCode();
    return 1;
}

int Run(const std::vector<std::string>& words, Env& env) {
    auto root = NewRootCommand(env);
    return finishRun(cli::execute(*root, words, cli::Streams{env.out, env.err}, kVersion), env.err);
}

}  // namespace cmd
