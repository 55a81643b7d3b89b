// The configuration folder and the built-in endpoints. Which endpoint a run
// uses is chosen in endpoint/, above the credentials file.
#pragma once

#include <string>

namespace config {

// xdgConfigHome/trellisfab when xdgConfigHome is not empty, else
// home/.config/trellisfab (cleaned). The callers pass the values of
// XDG_CONFIG_HOME and HOME; an empty home falls back to the password
// database entry of the current user.
std::string ConfigDir(const std::string& xdgConfigHome, const std::string& home);

// Built-in defaults (build settings).
std::string DefaultAPIURL();
std::string DefaultLoginURL();
std::string ReleaseURL();

}  // namespace config
