// Helpers shared by the command handlers.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "json/record.h"
#include "util/error.h"

namespace cmd {

// "%s must be a number, got %q" unless value is a whole-text int64.
util::Result<int64_t> parseIntArg(std::string_view value, std::string_view name);

// RFC 3339 time -> "2024-05-01 13:45:00 UTC"; anything else unchanged.
std::string formatTime(std::string_view t);

// Writes the record indented by two blanks plus one line break, in one
// piece; a write failure is returned.
util::Status writeJSONText(std::ostream& out, const std::string& text);
template <class T>
util::Status writeJSON(std::ostream& out, const T& record) {
    return writeJSONText(out, json::encodeIndent(record) + "\n");
}

// Left-aligned padding to at least width Unicode code points (fmt pads by
// display width, which is not what the tables want).
std::string padRight(std::string_view s, size_t width);
std::string padLeft(std::string_view s, size_t width);

}  // namespace cmd
