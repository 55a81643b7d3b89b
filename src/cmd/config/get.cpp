// config get: one setting's value. A setting that is not set is an error,
// so that `$(trellisfab config get workspace)` never passes on nothing.
#include "cmd/config/config.h"
#include "settings/settings.h"
#include "util/display.h"

namespace cmd::config {

namespace {

struct GetOptions {
    bool json = false;
};

util::Status runConfigGet(Invocation& in, const GetOptions& opts) {
    const std::string& key = in.args.at(0);
    auto dir = TF_TRY(settingsFolder(in.env));
    auto v = TF_TRY(settings::Get(dir, key));
    if (!v) return util::fail(util::errorf("{} is not set", key));
    if (opts.json) return writeSettingsJSON(in.env.out, {{key, *v}});
    in.env.out << util::displayText(*v) << "\n";
    return {};
}

}  // namespace

void addGet(cli::Command& group, Env& env) {
    declare<GetOptions>(group, env,
                        {.use = "get <key>",
                         .shortHelp = "Print the value of a setting",
                         .examples = {"  trellisfab config get workspace", "  trellisfab config get workspace --json"},
                         .args = 1,
                         .usage = Usage::Never},
                        runConfigGet, [](cli::Command& c, GetOptions& o) { c.addFlag(jsonFlag(&o.json)); });
}

}  // namespace cmd::config
