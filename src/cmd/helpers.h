// Helpers shared by the command handlers.
#pragma once

#include <cstdint>
#include <functional>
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

// Whether JSON written to out goes to a terminal: set by the command's
// handler for each run (never while --jq captures the output). Texts in it
// then have U+0080..U+009F escaped, which a terminal could take as controls.
void setJSONToTerminal(std::ostream& out, bool terminal);
bool jsonToTerminal(std::ostream& out);

// Writes what encode writes, then one line break, handed on to out in blocks
// as it is made (the whole text is never held); a write failure is returned.
util::Status writeJSONBlocks(std::ostream& out, const std::function<void(json::Writer&)>& encode);

// Writes the record indented by two blanks plus one line break.
template <class T>
util::Status writeJSON(std::ostream& out, const T& record) {
    return writeJSONBlocks(out, [&record](json::Writer& w) { json::detail::encodeValue(w, record); });
}

// The calendar date at the front of a time the server sent, as it wrote it
// (no time-zone conversion, no check). Orders show the first ten bytes;
// issues show what stands before the first "T" (all of it without one).
enum class DateText { FirstTenBytes, BeforeT };
std::string_view datePart(std::string_view time, DateText rule);

}  // namespace cmd
