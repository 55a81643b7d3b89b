// How a command is declared: its use line, help texts, examples, argument
// rule and usage-on-failure rule in one CommandInfo, its flags bound to the
// members of its own options struct, and its run function. A command file
// holds all three; its group file adds it with one line.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "client/client.h"
#include "cmd/env.h"
#include "util/error.h"

namespace cmd {

// Which failures of a command's handler are preceded by its usage text.
// (Flag, argument-count and required-flag failures always are.)
enum class Usage {
    OnFailure,         // every failure
    UntilClientBuilt,  // failures before the API client was built
    Never,             // none
};

struct CommandInfo {
    std::string use;
    std::string shortHelp;
    std::string longHelp;
    std::vector<std::string> examples;
    std::optional<int> args;  // exactly N positional arguments, or any number
    Usage usage = Usage::OnFailure;
    // Offer --jq on a command without --json whose standard output is JSON
    // of its own (the answer `api` passes on).
    bool jq = false;
};

class CaptureBuffer;

// One run of a command: the environment, the positional arguments, and the
// API client built on demand.
class Invocation {
public:
    Invocation(Env& env, cli::Command& command, const cli::Args& args, Usage usage)
        : env(env), args(args), command_(command), usage_(usage) {}

    Env& env;
    const cli::Args& args;
    // Where --workspace came from when it was not given: "config" or
    // "TRELLISFAB_WORKSPACE"; empty when given or when there is none.
    std::string workspaceSource;
    // --jq was given: standard output is captured for the filter, in
    // capture, which also takes a text handed over whole instead of written.
    bool filtered = false;
    CaptureBuffer* capture = nullptr;

    // Builds the API client from the global options and the credentials.
    // Under Usage::UntilClientBuilt a successful build ends the usage text
    // for the rest of the run.
    util::Result<client::Client> client();
    // From here on no failure shows the usage text: the command line was
    // understood (a dry run that builds no client).
    void endUsageText() { command_.setUsageOnFailure(false); }

private:
    cli::Command& command_;
    Usage usage_;
};

template <class Options>
using RunFn = util::Status (*)(Invocation&, const Options&);

namespace detail {
cli::Command& addCommand(cli::Command& parent, CommandInfo& info);
void setHandler(cli::Command& c, Env& env, const CommandInfo& info, std::function<util::Status(Invocation&)> run);
}  // namespace detail

// Adds a command with a handler to parent. The options struct lives as long
// as the command; `flags` binds the command's flags to its members.
template <class Options>
cli::Command& declare(cli::Command& parent, Env& env, CommandInfo info, RunFn<Options> run,
                      const std::function<void(cli::Command&, Options&)>& flags = {}) {
    auto opts = std::make_shared<Options>();
    cli::Command& c = detail::addCommand(parent, info);
    c.state = opts;
    if (flags) flags(c, *opts);
    detail::setHandler(c, env, info, [o = opts.get(), run](Invocation& in) { return run(in, *o); });
    return c;
}

// Adds a group command (no handler, only subcommands): its word and help
// line now, its subcommands, which `commands` adds, when a command line or
// a walk of the tree first looks below it (cli::Command::addLater).
cli::Command& group(cli::Command& parent, std::string use, std::string shortHelp,
                    std::function<void(cli::Command&)> commands);

// Flags that many commands share, with their usual help texts.
cli::Flag jsonFlag(bool* var, std::string help = "Output as JSON");
cli::Flag workspaceFlag(std::string* var, std::string help, bool required = false);
inline constexpr const char* kForNameResolution = "Workspace slug (for name resolution)";

}  // namespace cmd
