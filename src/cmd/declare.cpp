#include "cmd/declare.h"

#include "cmd/capture_buffer.h"
#include "cmd/complete.h"
#include "cmd/helpers.h"
#include "cmd/workspace_default.h"
#include "jq/filter.h"
#include "json/record.h"
#include "util/fd_output.h"

namespace cmd {

util::Result<client::Client> Invocation::client() {
    auto c = env.newClient(env.global, env.err);
    if (c && usage_ == Usage::UntilClientBuilt) command_.setUsageOnFailure(false);
    return c;
}

namespace {

cli::Flag* findFlag(cli::Command& c, std::string_view name) {
    for (auto& f : c.flags) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

// The jq library holds its input as a tree whose nodes cost many times their
// text (an empty object about 400 bytes), so 10 MiB of "[{},{},...]" would
// take over a gigabyte. Its tree's cost is worked out from the text's shape
// first, after jq 1.6's layout, and refused past kFilterBytesPerTextByte per
// byte of text: real answers, whose objects hold their members' texts, come
// to 3 or 4.
constexpr size_t kFilterBytesPerTextByte = 8;
constexpr size_t kFilterSlackBytes = size_t{1} << 20;

util::Status checkFilterCost(std::string_view text) {
    auto shape = json::shapeOf(text);
    if (!shape) return {};  // not JSON: jq says so itself
    const double cost = 16.0 * static_cast<double>(shape->values) + 400.0 * static_cast<double>(shape->objects) +
                        80.0 * static_cast<double>(shape->members) + 32.0 * static_cast<double>(shape->lists) +
                        8.0 * static_cast<double>(shape->elements) + 32.0 * static_cast<double>(shape->texts) +
                        static_cast<double>(shape->textBytes);
    const double limit = static_cast<double>(kFilterBytesPerTextByte) * static_cast<double>(text.size()) +
                         static_cast<double>(kFilterSlackBytes);
    if (cost <= limit) return {};
    return util::fail(util::errorf("filtering {} bytes of JSON would take more than {} MiB of memory", text.size(),
                                   static_cast<size_t>(limit) >> 20));
}

// Runs the command with its standard output captured, then writes what the
// jq filter makes of it, each result as it comes. The filter is compiled
// first, so that a mistyped expression fails before the command changes
// anything on the platform. The output of a run that fails with nothing
// written (a failed call) is left alone; `project status` writes its record
// and then ends with code 2, and that record is filtered like any other.
// A string result is written as its text, so on a terminal its control
// characters are made visible; piped, it goes out as it is.
util::Status runFiltered(Env& env, const std::string& expression,
                         const std::function<util::Status(CaptureBuffer&)>& run) {
    std::ostream& out = env.out;
    auto filter = TF_TRY(jq::Filter::Compile(expression, env.getenv("HOME")));

    CaptureBuffer captured;
    const auto state = out.rdstate();
    std::streambuf* real = out.rdbuf(&captured);
    struct Restore {
        std::ostream& out;
        std::streambuf* real;
        std::ios_base::iostate state;
        ~Restore() {
            out.rdbuf(real);
            out.setstate(state);
        }
    };
    util::Status st;
    {
        Restore restore{out, real, state};
        st = run(captured);
    }

    const std::string_view text = captured.text();
    if (text.empty()) return st;
    TF_TRY(checkFilterCost(text));
    // Written as they come (the stream's buffer, no flush per result), so
    // that a filter with many results holds none of them.
    auto applied = filter.Apply(text, env.stdoutIsTTY(), [&out](std::string_view line) -> util::Status {
        if (out) out.write(line.data(), static_cast<std::streamsize>(line.size()));
        if (!out) return util::outputStatus(out);
        return {};
    });
    if (!applied) return applied;
    TF_TRY(util::outputStatus(out));
    return st;
}

}  // namespace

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

// A --workspace flag that is not given takes the default workspace, so that
// every command with the flag (required or not) honours it alike.
std::shared_ptr<std::string> attachDefaultWorkspace(cli::Command& c, Env& env) {
    auto source = std::make_shared<std::string>();
    cli::Flag* flag = findFlag(c, "workspace");
    if (!flag) return source;
    flag->fallback = [&env, source]() -> util::Result<std::optional<std::string>> {
        source->clear();
        auto d = TF_TRY(defaultWorkspace(env));
        if (!d) return std::optional<std::string>();
        *source = d->source;
        return std::optional<std::string>(d->slug);
    };
    return source;
}

void setHandler(cli::Command& c, Env& env, const CommandInfo& info, std::function<util::Status(Invocation&)> run) {
    const Usage usage = info.usage;
    // Every command with --json also takes --jq, which turns --json on.
    auto jqExpression = std::make_shared<std::string>();
    if (findFlag(c, "json")) {
        c.addFlag(cli::textFlag("jq", "", jqExpression.get(), "Filter the JSON output with a jq expression; strings print as text (implies --json)"));
    } else if (info.jq) {
        c.addFlag(cli::textFlag("jq", "", jqExpression.get(), "Filter the JSON answer with a jq expression; strings print as text"));
    }
    addLiveCompletion(c, env);
    auto workspaceSource = attachDefaultWorkspace(c, env);

    c.handler = [&env, &c, usage, run = std::move(run), jqExpression, workspaceSource](cli::Command&,
                                                                                        const cli::Args& args) {
        if (usage == Usage::Never) c.setUsageOnFailure(false);
        Invocation in(env, c, args, usage);
        if (const cli::Flag* w = findFlag(c, "workspace"); w && w->filled) in.workspaceSource = *workspaceSource;
        const cli::Flag* jqFlag = findFlag(c, "jq");
        const bool filtered = jqFlag && jqFlag->changed;
        setJSONToTerminal(env.out, !filtered && env.stdoutIsTTY());
        if (!filtered) return run(in);
        in.filtered = true;
        if (cli::Flag* json = findFlag(c, "json"); json && json->sw) *json->sw = true;
        return runFiltered(env, *jqExpression, [&](CaptureBuffer& captured) {
            in.capture = &captured;
            return run(in);
        });
    };
}

}  // namespace detail

cli::Command& group(cli::Command& parent, std::string use, std::string shortHelp,
                    std::function<void(cli::Command&)> commands) {
    CommandInfo info{.use = std::move(use), .shortHelp = std::move(shortHelp)};
    cli::Command& g = detail::addCommand(parent, info);
    g.addLater(std::move(commands));
    return g;
}

cli::Flag jsonFlag(bool* var, std::string help) { return cli::switchFlag("json", "", var, std::move(help)); }

cli::Flag workspaceFlag(std::string* var, std::string help, bool required) {
    return cli::textFlag("workspace", "w", var, std::move(help), required);
}

}  // namespace cmd
