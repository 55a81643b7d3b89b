// `auth status` and `auth logout`: work on the stored credentials without
// contacting the API.
#pragma once

#include <ostream>

#include "util/error.h"

namespace auth {

// Prints who is logged in, the stored API URL, the expiry and whether the
// token is still valid.
util::Status Status(std::ostream& out);

// Removes the credentials file (a missing file is fine) and says so.
util::Status Logout(std::ostream& out);

}  // namespace auth
