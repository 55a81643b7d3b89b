// The browser login page of the development platform: it hands a fresh token
// to the command-line client's loopback callback.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace devserver {

// Accepts only http://localhost:PORT/... and http://127.0.0.1:PORT/...
// (scheme and host case-insensitive, a port from 1 to 65535, a path, no
// user information, no fragment, printable ASCII only).
util::Status checkLoopbackRedirect(std::string_view uri);

// The redirect URI with "token=<token>" added to its query.
std::string redirectWithToken(std::string_view uri, std::string_view token);

// The approval page: who will be signed in, where the token goes, an
// Approve button that posts redirect_uri to approveAction and a Deny button
// that posts it to denyAction.
std::string loginPage(std::string_view userName, std::string_view email, std::string_view redirectUri,
                      std::string_view approveAction, std::string_view denyAction);

// A small page for a refused login request.
std::string loginErrorPage(std::string_view message);

// Text with & < > " ' replaced by character references.
std::string htmlEscape(std::string_view s);

}  // namespace devserver
