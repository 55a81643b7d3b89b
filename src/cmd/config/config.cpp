#include "cmd/config/config.h"

#include "cmd/complete.h"
#include "cmd/helpers.h"
#include "json/record.h"
#include "settings/settings.h"

namespace cmd::config {

// The commands of the group, in their files beside this one.
void addGet(cli::Command& group, Env& env);
void addList(cli::Command& group, Env& env);
void addSet(cli::Command& group, Env& env);
void addUnset(cli::Command& group, Env& env);

void addGroup(cli::Command& root, Env& env) {
    group(root, "config", "Manage settings", [&env](cli::Command& g) {
        addGet(g, env);
        addList(g, env);
        addSet(g, env);
        addUnset(g, env);
        completeKeys(*g.findChild("get"), env, false);
        completeKeys(*g.findChild("set"), env, true);
        completeKeys(*g.findChild("unset"), env, false);
    });
}

util::Result<std::string> settingsFolder(const Env& env) {
    auto dir = env.configDir();
    if (!dir) return util::failWrapped("reading settings", dir);
    return std::move(*dir);
}

void completeKeys(cli::Command& c, const Env& env, bool values) {
    c.completeArgs = [&env, values](const cli::CompletionRequest& req) -> std::optional<std::vector<std::string>> {
        std::vector<std::string> out;
        if (req.positional.empty()) {
            for (const auto& k : settings::Keys()) out.emplace_back(k.name);
        } else if (values && req.positional.size() == 1 && req.positional[0] == "workspace") {
            out = askPlatform(env, workspaceSlugs);
        }
        // Nothing else fits here, file names least of all.
        return out;
    };
}

util::Status writeSettingsJSON(std::ostream& out, const std::vector<std::pair<std::string, std::string>>& values) {
    json::Value obj = json::Value::object();
    for (const auto& [k, v] : values) obj[k] = v;
    // Through the block writer: on a terminal it escapes U+0080..U+009F too.
    return writeJSONBlocks(out, [&obj](json::Writer& w) { w.value(obj); });
}

}  // namespace cmd::config
