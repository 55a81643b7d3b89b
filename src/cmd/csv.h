// CSV output (RFC 4180: CRLF line ends, a field quoted when it holds a comma,
// a quote or a line break, its quotes doubled). The bytes are the server's,
// unchanged: a CSV file is data for a spreadsheet or an assembly house, like
// the --json output, so control characters are not made visible as they are
// in the tables. Written in blocks, like the tables.
#pragma once

#include <initializer_list>
#include <ostream>
#include <string_view>

#include "cmd/block_writer.h"

namespace cmd {

class CSVWriter {
public:
    explicit CSVWriter(std::ostream& out) : out_(out) {}

    void row(std::initializer_list<std::string_view> fields);
    // Writes everything still pending.
    void finish() { out_.finish(); }

private:
    BlockWriter out_;
};

}  // namespace cmd
