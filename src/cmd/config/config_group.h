// `config`: the user's settings (settings/), such as the default workspace. (Not
// config.h: from src/cmd/ that name would hide the configuration folder's header.)
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cmd/declare.h"

namespace cmd::config {

void addGroup(cli::Command& root, Env& env);

// The configuration folder, which holds the settings file.
util::Result<std::string> settingsFolder(const Env& env);

// Tab on the <key> argument offers the known keys; with values, Tab on the
// <value> after it offers what the key takes (for workspace, the user's slugs).
void completeKeys(cli::Command& c, const Env& env, bool values);

// The settings as one JSON object, key by key, for --json.
util::Status writeSettingsJSON(std::ostream& out, const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace cmd::config
