#include "json/record.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "util/utf8.h"

namespace json {

namespace {

// Scanning eight bytes at a time: answers are mostly long runs of plain
// string text, and each of these tests tells whether a word holds a byte
// that ends such a run.
constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

uint64_t load8(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Nonzero when some byte of w is c.
uint64_t hasByte(uint64_t w, unsigned char c) {
    const uint64_t x = w ^ (kOnes * c);
    return (x - kOnes) & ~x & kHighs;
}

// Nonzero when some byte of w is below n (n at most 0x80).
uint64_t hasBelow(uint64_t w, unsigned char n) { return (w - kOnes * n) & ~w & kHighs; }

// The first byte at or after p that isByte flags, or end. stopWord(w) is
// nonzero when the word w holds such a byte; its lowest set bit is then
// always in the first one (the tests above may also flag bytes after a
// flagged one, never before), so a little-endian word gives the place.
template <typename StopWord, typename IsByte>
const char* findFirst(const char* p, const char* end, StopWord stopWord, IsByte isByte) {
    for (; end - p >= 8; p += 8) {
        if (const uint64_t m = stopWord(load8(p))) {
            if constexpr (std::endian::native == std::endian::little) return p + (std::countr_zero(m) >> 3);
            break;
        }
    }
    while (p < end && !isByte(static_cast<unsigned char>(*p))) ++p;
    return p;
}

// The first quotation mark, backslash or control character at or after p:
// where a run of string text that needs no decoding ends.
const char* plainTextEnd(const char* p, const char* end) {
    return findFirst(
        p, end, [](uint64_t w) { return hasByte(w, '"') | hasByte(w, '\\') | hasBelow(w, 0x20); },
        [](unsigned char c) { return c == '"' || c == '\\' || c < 0x20; });
}

// The first quotation mark or backslash at or after p.
const char* quoteOrBackslash(const char* p, const char* end) {
    return findFirst(
        p, end, [](uint64_t w) { return hasByte(w, '"') | hasByte(w, '\\'); },
        [](unsigned char c) { return c == '"' || c == '\\'; });
}

// The first non-ASCII byte or backslash at or after p.
const char* nonASCIIOrBackslash(const char* p, const char* end) {
    return findFirst(
        p, end, [](uint64_t w) { return (w & kHighs) | hasByte(w, '\\'); },
        [](unsigned char c) { return c >= 0x80 || c == '\\'; });
}

// The value of the four hex digits at s[i], or -1.
int hex4(std::string_view s, size_t i) {
    if (i + 4 > s.size()) return -1;
    int v = 0;
    for (size_t k = i; k < i + 4; ++k) {
        char c = s[k];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// Replaces each invalid UTF-8 byte by U+FFFD and each \u escape of a
// UTF-16 surrogate that is not part of a pair by \ufffd, so that such text
// decodes with replacement characters instead of failing. Sets changed
// when the copy differs from s (otherwise the copy is left empty).
std::string sanitize(std::string_view s, bool& changed) {
    changed = false;
    std::string out;
    auto keep = [&](size_t i, size_t n) {
        if (changed) out.append(s.substr(i, n));
    };
    auto replace = [&](size_t i, std::string_view with) {
        if (!changed) {
            out.assign(s.substr(0, i));
            changed = true;
        }
        out.append(with);
    };
    for (size_t i = 0; i < s.size();) {
        // Runs of plain ASCII are the bulk of any answer.
        if (!changed) {
            i = static_cast<size_t>(nonASCIIOrBackslash(s.data() + i, s.data() + s.size()) - s.data());
            if (i == s.size()) break;
        }
        if (s[i] == '\\' && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0x80) {
            // A backslash only ever starts an escape pair, inside a string.
            int cp = s[i + 1] == 'u' ? hex4(s, i + 2) : -1;
            if (cp >= 0xD800 && cp <= 0xDFFF) {
                int low = cp <= 0xDBFF && i + 12 <= s.size() && s[i + 6] == '\\' && s[i + 7] == 'u' ? hex4(s, i + 8) : -1;
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    keep(i, 12);
                    i += 12;
                } else {
                    replace(i, "\\ufffd");
                    i += 6;
                }
                continue;
            }
            keep(i, 2);
            i += 2;
            continue;
        }
        auto rune = util::decodeRune(s, i);
        if (!rune) {
            replace(i, "\xEF\xBF\xBD");
            ++i;
            continue;
        }
        size_t n = rune->second;
        keep(i, n);
        i += n;
    }
    return out;
}

std::string cleanParseMessage(const std::string& what) {
    // nlohmann messages start with "[json.exception.parse_error.101] ".
    std::string msg = what;
    if (auto p = msg.find("] "); p != std::string::npos && msg.starts_with("[json.exception")) msg = msg.substr(p + 2);
    return "json: " + msg;
}

}  // namespace

namespace detail {

std::string_view sanitized(std::string_view text, std::string& buf) {
    bool changed = false;
    buf = sanitize(text, changed);
    return changed ? std::string_view(buf) : text;
}

namespace {

int hexDigit(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

void appendUTF8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

constexpr int kMaxSkipDepth = 256;

}  // namespace

bool Reader::null() {
    skipSpace();
    if (end_ - p_ >= 4 && std::string_view(p_, 4) == "null") {
        p_ += 4;
        return true;
    }
    return false;
}

bool Reader::boolean(bool& out) {
    skipSpace();
    if (end_ - p_ >= 4 && std::string_view(p_, 4) == "true") {
        p_ += 4;
        out = true;
        return true;
    }
    if (end_ - p_ >= 5 && std::string_view(p_, 5) == "false") {
        p_ += 5;
        out = false;
        return true;
    }
    return false;
}

bool Reader::string(std::string& out) {
    skipSpace();
    if (p_ == end_ || *p_ != '"') return false;
    const char* start = ++p_;
    p_ = plainTextEnd(p_, end_);
    if (p_ < end_ && *p_ == '"') {
        out.assign(start, p_);
        ++p_;
        return true;
    }
    if (p_ < end_ && *p_ != '\\') return false;  // a control character
    return stringTail(start, out);
}

// The rest of a string that holds escapes, from its first byte at start.
bool Reader::stringTail(const char* start, std::string& out) {
    out.assign(start, p_);
    while (p_ < end_) {
        const char* run = p_;
        p_ = plainTextEnd(p_, end_);
        out.append(run, p_);
        if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
        if (*p_ == '"') {
            ++p_;
            return true;
        }
        if (++p_ == end_) return false;
        switch (*p_++) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                auto hex4 = [&](uint32_t& v) {
                    if (end_ - p_ < 4) return false;
                    v = 0;
                    for (int k = 0; k < 4; ++k) {
                        int d = hexDigit(p_[k]);
                        if (d < 0) return false;
                        v = v * 16 + static_cast<uint32_t>(d);
                    }
                    p_ += 4;
                    return true;
                };
                uint32_t cp = 0;
                if (!hex4(cp)) return false;
                if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    uint32_t low = 0;
                    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
                    p_ += 2;
                    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUTF8(out, cp);
                break;
            }
            default: return false;
        }
    }
    return false;
}

bool Reader::key(std::string_view& out, std::string& scratch) {
    skipSpace();
    if (p_ == end_ || *p_ != '"') return false;
    const char* start = p_ + 1;
    const char* q = plainTextEnd(start, end_);
    if (q < end_ && *q == '"') {
        out = std::string_view(start, static_cast<size_t>(q - start));
        p_ = q + 1;
    } else {
        if (!string(scratch)) return false;
        out = scratch;
    }
    return expect(':');
}

bool Reader::integer(int64_t& out) {
    skipSpace();
    const char* q = p_;
    bool negative = q < end_ && *q == '-';
    if (negative) ++q;
    if (q == end_ || !isDigit(*q)) return false;
    uint64_t magnitude = 0;
    if (*q == '0') {
        ++q;
    } else {
        for (; q < end_ && isDigit(*q); ++q) {
            auto d = static_cast<uint64_t>(*q - '0');
            if (magnitude > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
            magnitude = magnitude * 10 + d;
        }
    }
    // A fraction or an exponent makes it a float for the tree decoder.
    if (q < end_ && (*q == '.' || *q == 'e' || *q == 'E' || isDigit(*q))) return false;
    const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (magnitude > limit) return false;
    out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    p_ = q;
    return true;
}

bool Reader::number(double& out) {
    skipSpace();
    const char* start = p_;
    const char* q = p_;
    bool negative = q < end_ && *q == '-';
    if (negative) ++q;
    if (q == end_ || !isDigit(*q)) return false;
    bool integral = true;
    uint64_t magnitude = 0;
    bool fits = true;
    if (*q == '0') {
        ++q;
    } else {
        for (; q < end_ && isDigit(*q); ++q) {
            auto d = static_cast<uint64_t>(*q - '0');
            if (magnitude > (std::numeric_limits<uint64_t>::max() - d) / 10) fits = false;
            else magnitude = magnitude * 10 + d;
        }
    }
    if (q < end_ && isDigit(*q)) return false;
    if (q < end_ && *q == '.') {
        integral = false;
        if (++q == end_ || !isDigit(*q)) return false;
        while (q < end_ && isDigit(*q)) ++q;
    }
    if (q < end_ && (*q == 'e' || *q == 'E')) {
        integral = false;
        if (++q < end_ && (*q == '+' || *q == '-')) ++q;
        if (q == end_ || !isDigit(*q)) return false;
        while (q < end_ && isDigit(*q)) ++q;
    }
    // Integers that fit are converted from their integer value, as the tree
    // holds them; the rest is read as decimal text.
    if (integral && fits && (!negative || magnitude <= uint64_t{1} << 63)) {
        out = negative ? static_cast<double>(static_cast<int64_t>(0 - magnitude)) : static_cast<double>(magnitude);
    } else {
        auto r = std::from_chars(start, q, out);
        if (r.ec != std::errc() || r.ptr != q) return false;
    }
    p_ = q;
    return true;
}

bool Reader::skipValue(int depth) {
    if (depth > kMaxSkipDepth) return false;
    skipSpace();
    if (p_ == end_) return false;
    switch (*p_) {
        case '"': {
            std::string ignored;
            return string(ignored);
        }
        case '{': {
            ++p_;
            if (expect('}')) return true;
            std::string scratch;
            bool ok = true;
            do {
                std::string_view k;
                if (!key(k, scratch) || !skipValue(depth + 1)) return false;
            } while (more('}', ok));
            return ok;
        }
        case '[': {
            ++p_;
            if (expect(']')) return true;
            bool ok = true;
            do {
                if (!skipValue(depth + 1)) return false;
            } while (more(']', ok));
            return ok;
        }
        case 't':
        case 'f': {
            bool b;
            return boolean(b);
        }
        case 'n': return null();
        default: {
            double d;
            return number(d);
        }
    }
}

size_t Reader::countElements(size_t* textBytes) const {
    const char* q = p_;
    while (q < end_ && (*q == ' ' || *q == '\n' || *q == '\r' || *q == '\t')) ++q;
    if (q == end_ || *q != '[') return 0;
    size_t commas = 0;
    bool any = false;
    int depth = 0;
    for (++q; q < end_; ++q) {
        switch (*q) {
            case '"': {
                const char* open = q;
                for (q = quoteOrBackslash(q + 1, end_); q < end_ && *q == '\\'; q = quoteOrBackslash(q + 2, end_))
                    if (q + 1 == end_) return 0;
                if (q == end_) return 0;
                if (textBytes != nullptr) *textBytes += static_cast<size_t>(q - open - 1);
                any = true;
                break;
            }
            case '[':
            case '{': ++depth; any = true; break;
            case ']':
            case '}':
                if (depth == 0) return any ? commas + 1 : 0;
                --depth;
                break;
            case ',': commas += depth == 0; break;
            case ' ': case '\n': case '\r': case '\t': break;
            default: any = true;
        }
    }
    return 0;  // cut short: the reader will find out
}

bool Reader::more(char close, bool& ok) {
    skipSpace();
    if (p_ < end_ && *p_ == ',') {
        ++p_;
        return true;
    }
    if (p_ < end_ && *p_ == close) ++p_;
    else ok = false;
    return false;
}

namespace {

// Nesting deeper than this is refused while parsing: the parser itself keeps
// its own stack, but writing a tree back out (an indented answer, a settings
// file with its unknown members) recurses once per level, and a hostile answer
// of nothing but brackets would otherwise run the stack out.
constexpr size_t kMaxTreeDepth = 10000;

template <class Tree>
class DepthLimitedParser : public nlohmann::detail::json_sax_dom_parser<Tree> {
    using Base = nlohmann::detail::json_sax_dom_parser<Tree>;

public:
    using Base::Base;
    bool tooDeep = false;
    bool start_object(std::size_t n) { return enter() && Base::start_object(n); }
    bool start_array(std::size_t n) { return enter() && Base::start_array(n); }
    bool end_object() { --depth_; return Base::end_object(); }
    bool end_array() { --depth_; return Base::end_array(); }

private:
    bool enter() {
        tooDeep = ++depth_ > kMaxTreeDepth;
        return !tooDeep;
    }
    size_t depth_ = 0;
};

// Both trees (sorted json::Value, and the ordered one reindent uses) parse alike.
template <class Tree>
util::Result<Tree> parseFirstInto(std::string_view text, bool strict) {
    bool changed = false;
    std::string fixed = sanitize(text, changed);
    std::string_view in = changed ? std::string_view(fixed) : text;
    if (in.find_first_not_of(" \t\r\n") == std::string_view::npos)
        return std::unexpected(util::makeError("unexpected end of JSON input"));
    auto parse = [&](bool wholeText) -> util::Result<Tree> {
        Tree result;
        try {
            DepthLimitedParser<Tree> sax(result, true);
            Tree::sax_parse(in.begin(), in.end(), &sax, nlohmann::detail::input_format_t::json, wholeText);
            if (sax.tooDeep)
                return std::unexpected(
                    util::makeError("JSON nested more than " + std::to_string(kMaxTreeDepth) + " levels deep"));
        } catch (const nlohmann::json::parse_error& e) {
            // A complaint about the position after the last byte means the
            // input ended inside a value (an open object, string, literal...).
            if (e.byte > in.size()) return std::unexpected(util::makeError("unexpected end of JSON input"));
            return std::unexpected(util::makeError(cleanParseMessage(e.what())));
        } catch (const nlohmann::json::exception& e) {
            return std::unexpected(util::makeError(cleanParseMessage(e.what())));
        }
        return result;
    };
    auto result = parse(strict);
    if (!result && strict && result.error().text() == "unexpected end of JSON input" && parse(false)) {
        // The first value is complete; what follows it is cut short.
        return std::unexpected(util::makeError("json: invalid character after top-level value"));
    }
    return result;
}

}  // namespace

util::Result<Value> parseFirst(std::string_view text, bool strict) { return parseFirstInto<Value>(text, strict); }

std::string kindName(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null: return "null";
        case Value::value_t::boolean: return "boolean";
        case Value::value_t::string: return "string";
        case Value::value_t::object: return "object";
        case Value::value_t::array: return "array";
        default: return "number";
    }
}

util::Error kindError(const Value& v, std::string_view want, const std::string& path) {
    if (path.empty()) return util::errorf("json: cannot decode {} into {}", kindName(v), want);
    return util::errorf("json: cannot decode {} into \"{}\" ({})", kindName(v), path, want);
}

}  // namespace detail

void appendQuoted(std::string& out, std::string_view s) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    for (size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            switch (b) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '<':
                case '>':
                case '&':
                    out += "\\u00";
                    out += hex[b >> 4];
                    out += hex[b & 0xF];
                    break;
                default:
                    if (b < 0x20) {
                        out += "\\u00";
                        out += hex[b >> 4];
                        out += hex[b & 0xF];
                    } else {
                        out += static_cast<char>(b);
                    }
            }
            ++i;
            continue;
        }
        auto rune = util::decodeRune(s, i);
        if (!rune) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        const size_t n = rune->second;
        // U+2028 and U+2029 are E2 80 A8 / E2 80 A9.
        if (n == 3 && b == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        } else {
            out.append(s.substr(i, n));
        }
        i += n;
    }
    out += '"';
}

std::string formatFloat(double d) {
    if (!std::isfinite(d)) return "null";
    // to_chars without a precision gives the shortest form that reads back
    // to the same value; the scientific form has a signed exponent of at
    // least two digits (1e-07, 1e+21).
    char buf[64];
    double a = std::fabs(d);
    bool fixed = a == 0 || (a >= 1e-6 && a < 1e21);
    auto r = std::to_chars(buf, buf + sizeof buf, d, fixed ? std::chars_format::fixed : std::chars_format::scientific);
    return std::string(buf, r.ptr);
}

void Writer::integer(int64_t n) { out_ += std::to_string(n); }
void Writer::number(double d) { out_ += formatFloat(d); }
void Writer::string(std::string_view s) { appendQuoted(out_, s); }

void Writer::newline() {
    if (indent_ == 0) return;
    out_ += '\n';
    out_.append(static_cast<size_t>(depth_ * indent_), ' ');
}

void Writer::key(std::string_view k) {
    if (!first_) out_ += ',';
    first_ = false;
    newline();
    appendQuoted(out_, k);
    out_ += indent_ ? ": " : ":";
}

void Writer::endObject() {
    --depth_;
    if (!first_) newline();
    out_ += '}';
    first_ = false;
}

void Writer::element() {
    if (!first_) out_ += ',';
    first_ = false;
    newline();
}

void Writer::endArray() {
    --depth_;
    if (!first_) newline();
    out_ += ']';
    first_ = false;
}

namespace {

template <class Tree>
void writeTree(Writer& w, const Tree& v) {
    switch (v.type()) {
        case Tree::value_t::null:
        case Tree::value_t::discarded: w.null(); break;
        case Tree::value_t::boolean: w.boolean(v.template get<bool>()); break;
        case Tree::value_t::number_integer: w.integer(v.template get<int64_t>()); break;
        case Tree::value_t::number_unsigned: w.out() += std::to_string(v.template get<uint64_t>()); break;
        case Tree::value_t::number_float: w.number(v.template get<double>()); break;
        case Tree::value_t::string: w.string(v.template get_ref<const std::string&>()); break;
        case Tree::value_t::array:
            w.beginArray();
            for (const auto& el : v) {
                w.element();
                writeTree(w, el);
            }
            w.endArray();
            break;
        case Tree::value_t::object:
            w.beginObject();
            for (auto it = v.begin(); it != v.end(); ++it) {
                w.key(it.key());
                writeTree(w, it.value());
            }
            w.endObject();
            break;
        case Tree::value_t::binary: w.null(); break;
    }
}

}  // namespace

void Writer::value(const Value& v) { writeTree(*this, v); }

util::Result<std::string> reindent(std::string_view text) {
    auto tree = detail::parseFirstInto<nlohmann::ordered_json>(text, true);
    if (!tree) return std::unexpected(tree.error());
    Writer w(2);
    writeTree(w, *tree);
    return std::move(w.out());
}

}  // namespace json
