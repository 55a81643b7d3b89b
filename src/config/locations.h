// The configuration folder and the built-in endpoints. Which endpoint a run
// uses is chosen in endpoint/, above the credentials file.
#pragma once

#include <string>

#include "util/error.h"

namespace config {

// xdgConfigHome/trellisfab when xdgConfigHome is not empty, else
// home/.config/trellisfab (cleaned). The callers pass the values of
// XDG_CONFIG_HOME and HOME; an empty home falls back to the password
// database entry of the current user. A folder that would be relative to
// the working folder (a relative XDG_CONFIG_HOME or HOME, no home at all)
// is refused: a checkout holding .config/trellisfab would choose the API
// the token is sent to.
util::Result<std::string> ConfigDir(const std::string& xdgConfigHome, const std::string& home);

// Built-in defaults (build settings).
std::string DefaultAPIURL();
std::string DefaultLoginURL();
std::string ReleaseURL();

}  // namespace config
