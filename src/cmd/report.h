// The error report written by the entry point.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace cmd {

// "" for no error or an empty text; the six-line API reports; else "Error: " + text.
std::string FormatError(const util::Error* err);
std::string compactResponseBody(std::string_view body);
bool isLocalAPIURL(std::string_view url);
// Standard reason phrase of an HTTP status code, "" when none is registered.
std::string statusText(int code);

}  // namespace cmd
