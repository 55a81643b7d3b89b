// Untrusted text on a terminal. Names, messages and bodies that come from a
// server or from the file system may carry control characters: ESC and BEL
// sequences retitle or clear the terminal, a carriage return or line feed
// forges output lines. Every human-readable line that shows such text passes
// it through displayText; --json output is escaped by the JSON writer instead.
#pragma once

#include <string>
#include <string_view>

namespace util {

// text with each control character written visibly: \t \n \r for those
// three, \xHH for the other C0 characters and DEL, \u00HH for the C1
// characters (U+0080 to U+009F) and \xHH for every byte that is not part of a
// valid UTF-8 character. A backslash stays as it is. Everything else is
// unchanged, so what comes out is valid UTF-8.
std::string displayText(std::string_view text);
// The same, appended to out (no copy when text needs no escape).
void appendDisplayText(std::string& out, std::string_view text);
// The length of text's longest prefix of printable ASCII (0x20 to 0x7E):
// the bytes displayText leaves as they are without decoding them, each one
// column wide. All of text when it is plain.
size_t plainDisplayPrefix(std::string_view text);
// The same for a message laid out on several lines (the error report): its
// line feeds and tabs stay, every other control character is made visible.
// Text that displayText (or util::quote) already wrote passes unchanged, so
// a message whose parts were escaped where it was built is not escaped twice.
std::string displayLines(std::string_view text);

// text on one line: each run of white space (Unicode's, line breaks
// included) becomes one blank, none at either end; whenEmpty when nothing is
// left; cut to at most maxBytes bytes of whole characters followed by "..."
// when longer.
std::string compactText(std::string_view text, size_t maxBytes, std::string_view whenEmpty = "<empty>");

// How much of an answer's body an error shows (the API report, upload errors).
inline constexpr size_t kShownBodyBytes = 400;

}  // namespace util
