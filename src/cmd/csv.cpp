#include "cmd/csv.h"

#include <string>

namespace cmd {

namespace {

void appendField(std::string& out, std::string_view s) {
    if (s.find_first_of(",\"\r\n") == std::string_view::npos) {
        out.append(s);
        return;
    }
    out += '"';
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

}  // namespace

void CSVWriter::row(std::initializer_list<std::string_view> fields) {
    std::string& out = out_.buffer();
    bool first = true;
    for (std::string_view f : fields) {
        if (!first) out += ',';
        first = false;
        appendField(out, f);
    }
    out += "\r\n";
    out_.lineDone();
}

}  // namespace cmd
