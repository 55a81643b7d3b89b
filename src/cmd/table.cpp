#include "cmd/table.h"

#include <algorithm>
#include <cstring>

#include "util/display.h"
#include "util/utf8.h"

namespace cmd {

namespace {

// The end of the longest prefix of s with at most n whole characters.
size_t prefixEnd(std::string_view s, size_t n) {
    size_t i = 0;
    for (size_t count = 0; i < s.size() && count < n; ++count) i += util::nextRune(s, i).second;
    return i;
}

// n blanks at p, written sixteen at a time: up to 15 bytes past them may be
// overwritten.
char* blanks(char* p, size_t n) {
    static constexpr char k16[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    for (size_t k = 0; k < n; k += 16) std::memcpy(p + k, k16, 16);
    return p + n;
}

}  // namespace

std::string_view cutText(std::string_view text, size_t limit, Cut cut, std::string& buf) {
    size_t keep = 0;
    const size_t room = limit >= 3 ? limit - 3 : 0;
    switch (cut) {
        case Cut::None:
            return text;
        case Cut::Bytes:
            if (text.size() <= limit) return text;
            keep = util::wholePrefixBytes(text, room);
            break;
        case Cut::CodePoints:
            if (util::runeCount(text) <= limit) return text;
            keep = prefixEnd(text, room);
            break;
    }
    buf.assign(text.substr(0, keep));
    buf += "...";
    return buf;
}

TableWriter::TableWriter(std::ostream& out, std::vector<Column> columns) : out_(out), columns_(std::move(columns)) {}

void TableWriter::fit(std::initializer_list<std::string_view> cells) {
    size_t i = 0;
    for (std::string_view cell : cells) {
        Column& c = columns_.at(i++);
        if (c.fitCap == 0) continue;
        const size_t bytes = std::min(cell.size(), c.fitCap);
        c.limit = std::max(c.limit, bytes);
        size_t shown = bytes;
        if (util::plainDisplayPrefix(cell) != cell.size()) {
            // A cell with escapes is wider on the screen than in bytes: the
            // column holds it as shown (cut where it passes the cap), so that
            // its row stays in line with the others.
            std::string escaped;
            util::appendDisplayText(escaped, cell.size() > c.fitCap ? cutText(cell, c.fitCap, c.cut, cutBuf_) : cell);
            shown = std::max(shown, util::runeCount(escaped));
            // A column that never cuts keeps its cap: past it, any long
            // cell pushes its row on, escaped or not.
            if (c.cut == Cut::None) shown = std::min(shown, c.fitCap);
        }
        c.width = std::max(c.width, shown);
    }
}

void TableWriter::header() {
    std::string& out = out_.buffer();
    for (size_t i = 0; i < columns_.size(); ++i) appendCell(out, i, columns_[i].header, false);
    out += '\n';
    out_.lineDone();
}

void TableWriter::row(std::initializer_list<std::string_view> cells) {
    std::string& out = out_.buffer();
    size_t i = 0;
    for (std::string_view cell : cells) appendCell(out, i++, cell, true);
    out += '\n';
    out_.lineDone();
}

void TableWriter::appendCell(std::string& out, size_t i, std::string_view cell, bool cut) {
    const Column& c = columns_.at(i);
    const std::string_view gap = i != 0 ? c.gap : std::string_view();
    if (util::plainDisplayPrefix(cell) == cell.size()) {
        // Printable ASCII, most cells: shown as it is, one column a byte, and
        // a cut anywhere keeps whole characters. Written in one step.
        const bool dots = cut && c.cut != Cut::None && cell.size() > c.limit;
        const size_t keep = dots ? (c.limit >= 3 ? c.limit - 3 : 0) : cell.size();
        const size_t shown = keep + (dots ? 3 : 0);
        const size_t pad = c.width > shown ? c.width - shown : 0;
        const size_t at = out.size();
        out.resize_and_overwrite(at + gap.size() + pad + shown + 15, [&](char* base, size_t) {
            char* p = base + at;
            p = std::copy(gap.begin(), gap.end(), p);
            if (c.align == Align::Right) p = blanks(p, pad);
            if (keep != 0) std::memcpy(p, cell.data(), keep);
            p += keep;
            if (dots) p = std::copy_n("...", 3, p);
            if (c.align == Align::Left) p = blanks(p, pad);
            return static_cast<size_t>(p - base);
        });
        return;
    }
    out.append(gap);
    if (cut) cell = cutText(cell, c.limit, c.cut, cutBuf_);
    const size_t start = out.size();
    util::appendDisplayText(out, cell);
    if (c.width == 0) return;
    // Padding counts the code points of the text as shown, escapes included.
    const size_t n = util::runeCount(std::string_view(out).substr(start));
    if (n >= c.width) return;
    if (c.align == Align::Left) out.append(c.width - n, ' ');
    else out.insert(start, c.width - n, ' ');
}

void TableWriter::text(std::string_view line) {
    out_.buffer().append(line);
    out_.lineDone();
}

}  // namespace cmd
