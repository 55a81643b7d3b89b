// `auth status` and `auth logout`: work on the stored credentials without
// contacting the API.
#pragma once

#include <ostream>
#include <string>

#include "util/error.h"

namespace auth {

// Prints who is logged in (the credentials file in configDir), the stored
// API URL, the expiry and whether the token is still valid.
util::Status Status(std::ostream& out, const std::string& configDir);

// The report for a token given in TRELLISFAB_TOKEN, which API commands send
// instead of the stored one: a first line naming the variable, then the
// lines of Status for that token, with apiURL (the URL the commands use) on
// the "API URL:" line. An undecodable token fails with "decoding token from
// TRELLISFAB_TOKEN: %w" after the first line.
util::Status EnvironmentTokenStatus(std::ostream& out, const std::string& token, const std::string& apiURL);

// Removes the credentials file in configDir (a missing file is fine) and
// says so.
util::Status Logout(std::ostream& out, const std::string& configDir);

}  // namespace auth
