#include "cmd/declare.h"

namespace cmd {

util::Result<client::Client> Invocation::client() {
    auto c = env.newClient(env.global, env.err);
    if (c && usage_ == Usage::UntilClientBuilt) command_.setUsageOnFailure(false);
    return c;
}

namespace detail {

cli::Command& addCommand(cli::Command& parent, CommandInfo& info) {
    auto c = std::make_unique<cli::Command>();
    c->use = std::move(info.use);
    c->shortHelp = std::move(info.shortHelp);
    c->longHelp = std::move(info.longHelp);
    c->examples = std::move(info.examples);
    c->exactArgs = info.args;
    return parent.add(std::move(c));
}

void setHandler(cli::Command& c, Env& env, Usage usage, std::function<util::Status(Invocation&)> run) {
    c.handler = [&env, &c, usage, run = std::move(run)](cli::Command&, const cli::Args& args) {
        if (usage == Usage::Never) c.setUsageOnFailure(false);
        Invocation in(env, c, args, usage);
        return run(in);
    };
}

}  // namespace detail

cli::Command& group(cli::Command& parent, std::string use, std::string shortHelp) {
    CommandInfo info{.use = std::move(use), .shortHelp = std::move(shortHelp)};
    return detail::addCommand(parent, info);
}

cli::Flag jsonFlag(bool* var, std::string help) { return cli::switchFlag("json", "", var, std::move(help)); }

cli::Flag workspaceFlag(std::string* var, std::string help, bool required) {
    return cli::textFlag("workspace", "w", var, std::move(help), required);
}

}  // namespace cmd
