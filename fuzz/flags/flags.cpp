// The real command tree on untrusted command lines: the input split on NUL
// bytes into the words after the program name. The API client factory never
// connects, so every command stops where it would first talk to the
// platform; the two commands that reach outside without the client (the
// browser login and the self-update) keep their flags and argument rules but
// not their work.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/env.h"
#include "cmd/run.h"
#include "fuzz_support.h"

namespace {

void disarm(cli::Command& c) {
    const std::string path = c.commandPath();
    if (path == "trellisfab auth login" || path == "trellisfab update")
        c.handler = [](cli::Command&, const cli::Args&) -> util::Status { return {}; };
    for (const auto& child : c.children()) disarm(*child);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words;
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    if (!in.empty()) {
        size_t start = 0;
        for (;;) {
            size_t nul = in.find('\0', start);
            words.emplace_back(in.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
            if (nul == std::string_view::npos) break;
            start = nul + 1;
        }
    }

    std::ostringstream out, err;
    cmd::Env env(out, err);
    env.stderrIsTTY = [] { return false; };
    env.sleep = [](std::chrono::nanoseconds) {};
    // The configuration folder is a scratch one; no endpoint or token comes
    // from the environment.
    env.getenv = [](const std::string& name) -> std::optional<std::string> {
        if (name == "XDG_CONFIG_HOME" || name == "HOME") return fuzzsupport::scratchDir();
        return std::nullopt;
    };
    env.openURL = [](const std::string&) -> util::Status { return std::unexpected(util::makeError("no browser")); };
    env.newClient = [](const cmd::GlobalOptions&, std::ostream&) -> util::Result<client::Client> {
        return std::unexpected(util::makeError("no platform while fuzzing"));
    };
    auto root = cmd::NewRootCommand(env);
    disarm(*root);
    const int code = cmd::finishRun(cli::execute(*root, words, cli::Streams{out, err}, cmd::kVersion), err);
    fuzzsupport::check(code >= 0 && code < 256, "exit code out of range");
    return 0;
}
