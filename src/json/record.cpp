#include "json/record.h"

#include <charconv>
#include <cmath>

#include "util/utf8.h"

namespace json {

namespace {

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

util::Result<Value> parseFirst(std::string_view text, bool strict) {
    bool changed = false;
    std::string fixed = sanitize(text, changed);
    std::string_view in = changed ? std::string_view(fixed) : text;
    if (in.find_first_not_of(" \t\r\n") == std::string_view::npos)
        return std::unexpected(util::makeError("unexpected end of JSON input"));
    auto parse = [&](bool wholeText) -> util::Result<Value> {
        Value result;
        try {
            nlohmann::detail::json_sax_dom_parser<Value> sax(result, true);
            Value::sax_parse(in.begin(), in.end(), &sax, nlohmann::detail::input_format_t::json, wholeText);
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

void Writer::value(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null:
        case Value::value_t::discarded: null(); break;
        case Value::value_t::boolean: boolean(v.get<bool>()); break;
        case Value::value_t::number_integer: integer(v.get<int64_t>()); break;
        case Value::value_t::number_unsigned: out_ += std::to_string(v.get<uint64_t>()); break;
        case Value::value_t::number_float: number(v.get<double>()); break;
        case Value::value_t::string: string(v.get_ref<const std::string&>()); break;
        case Value::value_t::array:
            beginArray();
            for (const auto& el : v) {
                element();
                value(el);
            }
            endArray();
            break;
        case Value::value_t::object:
            beginObject();
            for (auto it = v.begin(); it != v.end(); ++it) {
                key(it.key());
                value(it.value());
            }
            endObject();
            break;
        case Value::value_t::binary: null(); break;
    }
}

}  // namespace json
