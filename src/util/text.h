// Small text helpers shared across the program.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace util {

// A text in double quotes with backslash escapes: \" \\ \t \n \r, \a \b \f \v,
// \xNN for invalid UTF-8 bytes, \uNNNN / \UNNNNNNNN for other control and
// non-printable characters; printable UTF-8 is kept as it is.
std::string quote(std::string_view s);

// Duration text: 0s, 7s, 1m30s, 5m0s, 1h0m5s, 1.5s, 500ms, 1µs, 3ns.
std::string formatDuration(std::chrono::nanoseconds d);

// Parses durations such as 90s, 1h30m, 1.5s, -2m, 300ms (units ns us µs ms
// s m h; a bare 0 is allowed). Error text: time: invalid duration "x" (or
// missing unit / unknown unit).
Result<std::chrono::nanoseconds> parseDuration(std::string_view s);

// Whole-text base-10 integer: optional + or -, digits, within int64.
std::optional<int64_t> parseInt64(std::string_view s);

}  // namespace util
