// config unset: forgets a setting; unsetting one that is not set succeeds.
#include "cmd/config/config.h"
#include "settings/settings.h"

namespace cmd::config {

namespace {

struct UnsetOptions {};

util::Status runConfigUnset(Invocation& in, const UnsetOptions&) {
    const std::string& key = in.args.at(0);
    TF_TRY(settings::FindKey(key));
    auto dir = TF_TRY(settingsFolder(in.env));
    if (auto st = settings::Unset(dir, key); !st) return util::failWrapped("saving settings", st);
    return {};
}

}  // namespace

void addUnset(cli::Command& group, Env& env) {
    declare<UnsetOptions>(group, env,
                          {.use = "unset <key>",
                           .shortHelp = "Remove a setting",
                           .examples = {"  trellisfab config unset workspace"},
                           .args = 1,
                           .usage = Usage::Never},
                          runConfigUnset);
}

}  // namespace cmd::config
