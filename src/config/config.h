// The configuration folder and the choice of the API and login endpoints.
#pragma once

#include <string>

namespace config {

// $XDG_CONFIG_HOME/trellisfab, else ~/.config/trellisfab (cleaned).
std::string ConfigDir();
// Flag, then TRELLISFAB_API_URL, then the stored "api_url", then the built-in default.
std::string APIURL(const std::string& flagValue);
// Flag, then TRELLISFAB_LOGIN_URL, then the stored "login_url", then the built-in default.
std::string LoginURL(const std::string& flagValue);
// The text stored under key in the credentials file, or "".
std::string storedField(const std::string& key);

// Built-in defaults (build settings).
std::string DefaultAPIURL();
std::string DefaultLoginURL();
std::string ReleaseURL();

}  // namespace config
