// The human-readable tables of the listings. A listing declares its columns
// (width, alignment, how a long text is cut, the gap in front) and hands
// over its rows; the writer escapes every cell with the one escaping
// function, cuts, pads and writes the lines in blocks, so a table of
// 100,000 rows never exists in memory as a whole.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/block_writer.h"

namespace cmd {

// How a text longer than its column's limit is shortened. Every cut keeps
// what fits in the limit less 3 and ends in "...", so a cut text is never
// longer than the limit.
enum class Cut {
    None,        // written whole, however long
    Bytes,       // limit in bytes; whole characters only
    CodePoints,  // limit in code points
};

// text, or its cut form when it is longer than limit (as cut counts). An
// invalid UTF-8 byte counts as one character of one byte.
std::string_view cutText(std::string_view text, size_t limit, Cut cut, std::string& buf);

enum class Align { Left, Right };

struct Column {
    std::string_view header;
    // Padded to at least this many code points; a longer cell pushes the
    // rest of its line to the right. 0: no padding (the last column).
    size_t width = 0;
    Align align = Align::Left;
    Cut cut = Cut::None;
    size_t limit = 0;  // what the cut measures against
    // When not 0 the width comes from the data: the longest cell given to
    // fit() in bytes, at most this cap, or wider where a cell's escapes make
    // it wider as shown after its cut (a column that never cuts stays within
    // the cap); the header does not count. The limit is then that
    // length in bytes, so only cells longer than the cap are cut.
    size_t fitCap = 0;
    std::string_view gap = " ";  // in front of the column (not the first)
};

class TableWriter {
public:
    TableWriter(std::ostream& out, std::vector<Column> columns);

    // Widens the data-sized columns to hold these cells. Call for every row
    // before the first line is written.
    void fit(std::initializer_list<std::string_view> cells);

    // The header line: the column headers, padded, never cut.
    void header();
    // One row: a cell per column, as the server sent it (escaped here).
    void row(std::initializer_list<std::string_view> cells);
    // A line of the program's own text, written as it is.
    void text(std::string_view line);
    // Writes everything still pending; the table is complete after it.
    void finish() { out_.finish(); }

private:
    void appendCell(std::string& out, size_t column, std::string_view cell, bool cut);

    BlockWriter out_;
    std::vector<Column> columns_;
    std::string cutBuf_;
};

}  // namespace cmd
