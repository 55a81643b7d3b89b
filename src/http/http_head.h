// The head of an HTTP answer as libcurl hands it over, one line at a time:
// the status line of each header block and the header fields.
#pragma once

#include <optional>
#include <string_view>

namespace http {

// 301, 302, 303, 307 and 308: the statuses that send the client elsewhere.
bool isRedirect(long status);

// The status code of a status line ("HTTP/1.1 302 Found" gives 302): the
// three digits after the first blank. Nothing when the line does not start
// with "HTTP/"; 0 when it does but its code is not three digits.
std::optional<int> statusLineCode(std::string_view line);

// The value of a "Name: value" header line, blanks and tabs trimmed, when
// its name is `name` in any case; nothing otherwise.
std::optional<std::string_view> headerValue(std::string_view line, std::string_view name);

}  // namespace http
