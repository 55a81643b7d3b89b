// What the head of an answer says, read from the header lines as libcurl
// hands them over one at a time.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace http {

struct AnswerHead {
    int status = 0;
    std::string location;  // the Location value, "" when none
    long long contentLength = -1;  // as announced, -1 when not
    bool encoded = false;  // the body comes compressed: its length says nothing of the decoded size
    bool done = false;     // the final (non-1xx) header block has ended

    // Reads one header line (its line break included or not). A status line
    // starts the head over: an interim 1xx answer may come before the final
    // one. Returns true for the blank line that ends the final block.
    bool read(std::string_view line);

    // The body's size once decoded, when the head tells it.
    std::optional<std::size_t> bodyLength() const;
};

}  // namespace http
