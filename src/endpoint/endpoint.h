// Which API and login endpoints a run uses. This sits above config/ (the
// built-in defaults) and credentials/ (the stored endpoints), so that
// neither of those needs the other's view. The caller reads the environment
// and finds the configuration folder, and passes the values in.
#pragma once

#include <string>

namespace endpoint {

inline constexpr const char* kAPIURLVariable = "TRELLISFAB_API_URL";
inline constexpr const char* kLoginURLVariable = "TRELLISFAB_LOGIN_URL";

// flagValue, then envValue (the value of TRELLISFAB_API_URL), then the
// "api_url" stored in configDir's credentials file, then the built-in
// default. An empty text counts as not given; configDir may be empty when
// no folder is known (the stored value is then skipped).
std::string APIURL(const std::string& flagValue, const std::string& envValue, const std::string& configDir);
// The same for the login endpoint: TRELLISFAB_LOGIN_URL and "login_url".
std::string LoginURL(const std::string& flagValue, const std::string& envValue, const std::string& configDir);

}  // namespace endpoint
