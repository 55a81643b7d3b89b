// Line-based design files (KiCad 5 schematics, INI project files), read a
// line at a time: LF or CRLF, each line trimmed, with its 1-based number
// for the messages.
#pragma once

#include <cstddef>
#include <string_view>

#include "util/text.h"

namespace design {

class LineReader {
public:
    explicit LineReader(std::string_view text) : text_(text) {}

    // The next line, false after the last one.
    bool next(std::string_view& line, size_t& number) {
        if (pos_ >= text_.size()) return false;
        size_t end = text_.find('\n', pos_);
        if (end == std::string_view::npos) end = text_.size();
        line = util::trim(text_.substr(pos_, end - pos_));
        number = ++line_;
        pos_ = end + 1;
        return true;
    }

private:
    std::string_view text_;
    size_t pos_ = 0;
    size_t line_ = 0;
};

}  // namespace design
