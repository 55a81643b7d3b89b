// The configuration folder and the built-in endpoints. Which endpoint a run
// uses is chosen in endpoint/, above the credentials file.
#pragma once

#include <string>

namespace config {

// $XDG_CONFIG_HOME/trellisfab, else ~/.config/trellisfab (cleaned).
std::string ConfigDir();

// Built-in defaults (build settings).
std::string DefaultAPIURL();
std::string DefaultLoginURL();
std::string ReleaseURL();

}  // namespace config
