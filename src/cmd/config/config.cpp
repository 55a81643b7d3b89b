#include "cmd/config/config.h"

#include "cmd/helpers.h"
#include "json/record.h"

namespace cmd::config {

// The commands of the group, in their files beside this one.
void addGet(cli::Command& group, Env& env);
void addList(cli::Command& group, Env& env);
void addSet(cli::Command& group, Env& env);
void addUnset(cli::Command& group, Env& env);

void addGroup(cli::Command& root, Env& env) {
    cli::Command& g = group(root, "config", "Manage settings");
    addGet(g, env);
    addList(g, env);
    addSet(g, env);
    addUnset(g, env);
}

util::Result<std::string> settingsFolder(const Env& env) {
    auto dir = env.configDir();
    if (!dir) return util::failWrapped("reading settings", dir);
    return std::move(*dir);
}

util::Status writeSettingsJSON(std::ostream& out, const std::vector<std::pair<std::string, std::string>>& values) {
    json::Value obj = json::Value::object();
    for (const auto& [k, v] : values) obj[k] = v;
    return writeJSONText(out, json::encodeIndent(obj) + "\n");
}

}  // namespace cmd::config
