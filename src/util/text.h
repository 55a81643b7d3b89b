// Small text helpers shared across the program.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// ASCII case mapping; other bytes are left as they are, so UTF-8 text stays
// valid.
char toLower(char c);
std::string toLower(std::string_view s);
// Equal when lower-cased with toLower.
bool equalFold(std::string_view a, std::string_view b);

// "Connection refused" -> "connection refused": the first letter in lower
// case, unless the first word has more capitals ("SSL", "OpenSSL", "RFS"),
// which are names and stay as they are.
std::string lowerInitial(std::string s);

// The pieces of s between the separators: n separators give n + 1 pieces,
// empty ones included ("" gives one empty piece).
std::vector<std::string_view> split(std::string_view s, char sep);

// s without Unicode white space at both ends.
std::string_view trim(std::string_view s);
// s without the bytes of cutset at both ends, or at its end only.
std::string_view trim(std::string_view s, std::string_view cutset);
std::string_view trimRight(std::string_view s, std::string_view cutset);

}  // namespace util
