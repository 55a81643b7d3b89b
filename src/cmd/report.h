// The error report written by the entry point.
#pragma once

#include <string>
#include <string_view>

#include "client/errors.h"
#include "util/error.h"
#include "util/url.h"

namespace cmd {

// "" for no error or an empty text; the six-line API reports; else "Error: " +
// text, its control characters made visible (line feeds and tabs kept).
std::string FormatError(const util::Error* err);
// The six-line reports for no answer and for an unaccepted status.
std::string formatAPIRequestError(const client::APIRequestError& e);
std::string formatAPIResponseError(const client::APIResponseError& e);
// The body on one line: white-space runs become one blank, "<empty>" when
// nothing is left, cut after 400 bytes with "...".
std::string compactResponseBody(std::string_view body);
// Whether the URL's host is localhost, 127.0.0.1 or ::1.
bool isLocalAPIURL(std::string_view url);
// Standard reason phrase of an HTTP status code, "" when none is registered.
using util::statusText;

}  // namespace cmd
