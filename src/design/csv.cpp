#include "design/csv.h"

#include <algorithm>

#include "design/sexpr.h"
#include "util/text.h"

namespace design {

namespace {

char detectDelimiter(std::string_view text) {
    bool quoted = false;
    int comma = 0, semi = 0, tab = 0;
    for (char c : text) {
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == '\n') break;
        comma += c == ',';
        semi += c == ';';
        tab += c == '\t';
    }
    if (comma > 0) return ',';
    if (semi > 0) return ';';
    if (tab > 0) return '\t';
    return ',';
}

}  // namespace

util::Result<std::vector<std::vector<std::string>>> readCsv(std::string_view text, const CsvLimits& limits) {
    if (text.size() > limits.maxBytes) return util::fail(util::errorf("larger than {} MiB, not read", limits.maxBytes >> 20));
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const char delim = detectDelimiter(text);
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool inQuotes = false;
    bool fieldQuoted = false;
    size_t quoteStart = 0;
    size_t fields = 0;
    auto endField = [&] {
        row.push_back(fieldQuoted ? field : std::string(util::trim(field)));
        ++fields;
        field.clear();
        fieldQuoted = false;
    };
    auto endRow = [&] {
        endField();
        bool blank = std::all_of(row.begin(), row.end(), [](const std::string& f) { return f.empty(); });
        if (!blank) rows.push_back(std::move(row));
        row.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        if (fields > limits.maxFields) return util::fail(util::errorf("more than {} fields, not read", limits.maxFields));
        char c = text[i];
        if (inQuotes) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    inQuotes = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == '"' && util::trim(field).empty()) {
            field.clear();
            inQuotes = true;
            fieldQuoted = true;
            quoteStart = i;
        } else if (c == delim) {
            endField();
        } else if (c == '\n') {
            endRow();
        } else if (c == '\r') {
            if (i + 1 >= text.size() || text[i + 1] != '\n') endRow();
        } else {
            field += c;
        }
    }
    if (inQuotes) return util::fail(util::errorf("unterminated quoted field starting on line {}", lineAt(text, quoteStart)));
    if (!field.empty() || !row.empty()) endRow();
    return rows;
}

}  // namespace design
