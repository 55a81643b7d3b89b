// config set: stores a setting. A workspace is checked against the user's
// workspaces when the platform can be asked, so that a typo does not send
// every later command to an empty listing; when it cannot be asked the value
// is stored all the same and the user is told it was not checked.
#include <algorithm>

#include <fmt/format.h>

#include "api/workspace.h"
#include "cmd/config/config.h"
#include "settings/settings.h"
#include "util/display.h"
#include "util/text.h"

namespace cmd::config {

namespace {

struct SetOptions {};

// Whether slug is one of the user's workspaces; an error when the
// platform could not say.
util::Result<bool> isMember(Invocation& in, const std::string& slug) {
    auto c = TF_TRY(in.client());
    api::workspacesResponse resp;
    TF_TRY(c.Get("/v1/workspaces", resp));
    if (!resp.Workspaces) return false;
    return std::any_of(resp.Workspaces->begin(), resp.Workspaces->end(),
                       [&](const api::workspaceResponse& w) { return w.Slug == slug; });
}

util::Status runConfigSet(Invocation& in, const SetOptions&) {
    const std::string& key = in.args.at(0);
    const std::string& value = in.args.at(1);
    auto k = TF_TRY(settings::FindKey(key));
    if (std::string why = k->check(value); !why.empty()) return util::fail(why);

    if (key == "workspace") {
        auto member = isMember(in, value);
        if (!member) {
            in.env.err << fmt::format("Could not check workspace {} ({}); saved it unchecked.\n",
                                      util::displayText(value), util::displayText(member.error().text()));
        } else if (!*member) {
            return util::fail(util::errorf(
                "workspace {} is not one of your workspaces (see `trellisfab workspace list`)", util::quote(value)));
        }
    }
    auto dir = TF_TRY(settingsFolder(in.env));
    if (auto st = settings::Set(dir, key, value); !st) return util::failWrapped("saving settings", st);
    return {};
}

}  // namespace

void addSet(cli::Command& group, Env& env) {
    declare<SetOptions>(group, env,
                        {.use = "set <key> <value>",
                         .shortHelp = "Store a setting",
                         .longHelp = "Store a setting in the settings file (config.json in the configuration folder).\n\n"
                                     "Keys:\n"
                                     "  workspace   the workspace commands use when --workspace is not given\n"
                                     "              (TRELLISFAB_WORKSPACE, when set, comes first)\n\n"
                                     "A workspace is checked against your workspaces when you are logged in.",
                         .examples = {"  trellisfab config set workspace my-team"},
                         .args = 2,
                         .usage = Usage::Never},
                        runConfigSet);
}

}  // namespace cmd::config
