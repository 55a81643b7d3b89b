// config list: every setting that is set, one "key=value" line each.
#include "cmd/config/config.h"
#include "settings/settings.h"
#include "util/display.h"

namespace cmd::config {

namespace {

struct ListOptions {
    bool json = false;
};

util::Status runConfigList(Invocation& in, const ListOptions& opts) {
    auto dir = TF_TRY(settingsFolder(in.env));
    auto values = TF_TRY(settings::List(dir));
    if (opts.json) return writeSettingsJSON(in.env.out, values);
    if (values.empty()) {
        in.env.out << "No settings found.\n";
        return {};
    }
    std::string text;
    for (const auto& [k, v] : values) text += k + "=" + util::displayText(v) + "\n";
    in.env.out << text;
    return {};
}

}  // namespace

void addList(cli::Command& group, Env& env) {
    declare<ListOptions>(group, env,
                         {.use = "list",
                          .shortHelp = "List the settings that are set",
                          .examples = {"  trellisfab config list", "  trellisfab config list --json"},
                          .usage = Usage::Never},
                         runConfigList, [](cli::Command& c, ListOptions& o) { c.addFlag(jsonFlag(&o.json)); });
}

}  // namespace cmd::config
