// CSV tables as EDA tools export BOMs: comma, semicolon or tab separated,
// quoted fields with doubled quotes, CRLF or LF lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace design {

struct CsvLimits {
    size_t maxBytes = 64u << 20;
    size_t maxFields = 4'000'000;
};

// The records of a table, blank ones left out; unquoted fields are trimmed.
// The separator is the first of comma, semicolon and tab met outside
// quotes on the first line (comma when none). A leading UTF-8 byte order
// mark is dropped.
util::Result<std::vector<std::vector<std::string>>> readCsv(std::string_view text, const CsvLimits& limits = {});

}  // namespace design
