// Which API and login endpoints a run talks to. This sits above config/
// (the built-in defaults) and credentials/ (the stored endpoints), so that
// neither of those needs the other's view.
#pragma once

#include <string>

namespace endpoint {

// Flag, then TRELLISFAB_API_URL, then the stored "api_url", then the built-in default.
std::string APIURL(const std::string& flagValue);
// Flag, then TRELLISFAB_LOGIN_URL, then the stored "login_url", then the built-in default.
std::string LoginURL(const std::string& flagValue);

}  // namespace endpoint
