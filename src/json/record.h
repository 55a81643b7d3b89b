// Records declared once, decoded and encoded from that one declaration.
//
// A record is a struct with a static jsonFields() listing its fields in
// order:
//
//   struct workspaceResponse {
//       int64_t ID = 0;
//       std::string Slug;
//       std::optional<std::string> Note;            // nullable: null <-> nullopt
//       std::optional<std::vector<item>> Items;     // list: absent/null <-> nullopt, [] <-> empty
//       static constexpr auto jsonFields() {
//           return std::tuple{json::field("id", &workspaceResponse::ID),
//                             json::field("slug", &workspaceResponse::Slug),
//                             json::field("note", &workspaceResponse::Note, json::OmitEmpty),
//                             json::field("items", &workspaceResponse::Items)};
//       }
//   };
//
// Supported member types: bool, int32_t, int64_t, double, std::string,
// std::optional<T>, std::vector<T>, json::TextList (a list of strings in one
// buffer), nested records, and json::Value (any JSON).
//
// Decoding is strict about kinds (a number where text is declared fails, an
// integer refuses 1.5, 1e3 and out-of-range values), lenient about presence
// (null or a missing key leaves the member as it was, normally its zero value;
// unknown keys are ignored), reads only the first JSON value of the input
// (decodeStrict: the whole input), and turns invalid UTF-8 and unpaired
// UTF-16 surrogate escapes into U+FFFD instead of failing. Input that ends
// inside the value fails with "unexpected end of JSON input".
//
// Decoding reads the text straight into the record first (no tree in
// between, so a large answer costs little more than the record itself); on
// anything that reader does not take exactly as the tree decoder would (any
// error, a duplicate key, a json::Value member, an unusual number) it gives up
// and the text is decoded again through an nlohmann tree, which then decides
// the outcome and the message.
//
// Encoding writes keys in declaration order, escapes <, >, &, U+2028 and
// U+2029, writes invalid UTF-8 bytes as \ufffd and floats in their shortest
// round-trip form (exponent form, as in 1e-07 and 1e+21, only below 1e-6 and
// from 1e21 on).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/text_list.h"
#include "util/error.h"

namespace json {

using Value = nlohmann::json;

// Field flags.
inline constexpr unsigned OmitEmpty = 1;  // leave the key out when null / empty text

template <class R, class M>
struct Field {
    const char* key;
    M R::*member;
    unsigned flags;
};

template <class R, class M>
constexpr Field<R, M> field(const char* key, M R::*member, unsigned flags = 0) {
    return Field<R, M>{key, member, flags};
}

template <class T>
concept Record = requires { T::jsonFields(); };

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

// ---------------------------------------------------------------- decoding

namespace detail {

// Parses the first JSON value of text (after replacing invalid UTF-8 by
// U+FFFD). With strict, anything but white space after the value fails.
util::Result<Value> parseFirst(std::string_view text, bool strict);

std::string kindName(const Value& v);
util::Error kindError(const Value& v, std::string_view want, const std::string& path);

template <class T>
util::Status decodeValue(const Value& v, T& out, const std::string& path);

template <class R>
util::Status decodeRecord(const Value& v, R& out, const std::string& path) {
    if (!v.is_object()) return std::unexpected(kindError(v, "object", path));
    util::Status st;
    std::apply(
        [&](const auto&... f) {
            auto one = [&](const auto& fd) {
                if (!st) return;
                auto it = v.find(fd.key);
                if (it == v.end()) return;
                std::string sub = path.empty() ? std::string(fd.key) : path + "." + fd.key;
                st = decodeValue(*it, out.*(fd.member), sub);
            };
            (one(f), ...);
        },
        R::jsonFields());
    return st;
}

template <class I>
util::Status decodeInteger(const Value& v, I& out, const std::string& path) {
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        auto n = v.get<int64_t>();
        if (n < static_cast<int64_t>(std::numeric_limits<I>::min()) ||
            n > static_cast<int64_t>(std::numeric_limits<I>::max()))
            return std::unexpected(util::errorf("json: number {} out of range for {}", n, path.empty() ? "value" : "\"" + path + "\""));
        out = static_cast<I>(n);
        return {};
    }
    if (v.is_number_unsigned()) {
        auto n = v.get<uint64_t>();
        if (n > static_cast<uint64_t>(std::numeric_limits<I>::max()))
            return std::unexpected(util::errorf("json: number {} out of range for {}", n, path.empty() ? "value" : "\"" + path + "\""));
        out = static_cast<I>(n);
        return {};
    }
    if (v.is_number_float())
        return std::unexpected(util::errorf("json: number {} is not an integer for {}", v.dump(), path.empty() ? "value" : "\"" + path + "\""));
    return std::unexpected(kindError(v, "integer", path));
}

template <class T>
util::Status decodeValue(const Value& v, T& out, const std::string& path) {
    if constexpr (IsOptional<T>::value) {
        if (v.is_null()) {
            out.reset();
            return {};
        }
        typename T::value_type inner{};
        auto st = decodeValue(v, inner, path);
        if (!st) return st;
        out = std::move(inner);
        return {};
    } else if constexpr (std::is_same_v<T, Value>) {
        out = v;
        return {};
    } else {
        if (v.is_null()) return {};  // null leaves the zero value
        if constexpr (std::is_same_v<T, bool>) {
            if (!v.is_boolean()) return std::unexpected(kindError(v, "boolean", path));
            out = v.get<bool>();
            return {};
        } else if constexpr (std::is_same_v<T, std::string>) {
            if (!v.is_string()) return std::unexpected(kindError(v, "string", path));
            out = v.get_ref<const std::string&>();
            return {};
        } else if constexpr (std::is_integral_v<T>) {
            return decodeInteger(v, out, path);
        } else if constexpr (std::is_floating_point_v<T>) {
            if (!v.is_number()) return std::unexpected(kindError(v, "number", path));
            out = v.get<double>();
            return {};
        } else if constexpr (std::is_same_v<T, TextList>) {
            if (!v.is_array()) return std::unexpected(kindError(v, "array", path));
            TextList result;
            result.reserve(v.size());
            size_t i = 0;
            for (const auto& el : v) {
                // As in a list of std::string: null is the empty text.
                auto sub = [&] { return path + "[" + std::to_string(i) + "]"; };
                if (!el.is_null() && !el.is_string()) return std::unexpected(kindError(el, "string", sub()));
                if (!result.push_back(el.is_null() ? std::string_view() : std::string_view(el.get_ref<const std::string&>())))
                    return std::unexpected(util::errorf("json: list too long for \"{}\"", sub()));
                ++i;
            }
            out = std::move(result);
            return {};
        } else if constexpr (IsVector<T>::value) {
            if (!v.is_array()) return std::unexpected(kindError(v, "array", path));
            T result;
            result.reserve(v.size());
            size_t i = 0;
            for (const auto& el : v) {
                typename T::value_type item{};
                auto st = decodeValue(el, item, path + "[" + std::to_string(i++) + "]");
                if (!st) return st;
                result.push_back(std::move(item));
            }
            out = std::move(result);
            return {};
        } else {
            static_assert(Record<T>, "unsupported JSON member type");
            return decodeRecord(v, out, path);
        }
    }
}

// The text with each invalid UTF-8 byte replaced by U+FFFD and each
// unpaired UTF-16 surrogate escape by \ufffd: text itself when nothing
// needed replacing, otherwise a view of buf.
std::string_view sanitized(std::string_view text, std::string& buf);

// A strict reader of sanitized JSON text for the direct decoding path. Every
// operation returns false, without a message, when the text is not what it
// expects; the caller then falls back to the tree decoder.
class Reader {
public:
    explicit Reader(std::string_view s) : p_(s.data()), end_(s.data() + s.size()) {}

    void skipSpace() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }
    bool atEnd() {
        skipSpace();
        return p_ == end_;
    }
    // Consumes c after white space.
    bool expect(char c) {
        skipSpace();
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }
    // Consumes the literal null, if that is what comes next.
    bool null();
    bool boolean(bool& out);
    bool string(std::string& out);
    // A member's key and its colon; the key is a view of the text, or of
    // scratch when it holds escapes.
    bool key(std::string_view& out, std::string& scratch);
    // An integer without fraction or exponent within the int64 range.
    bool integer(int64_t& out);
    // Any number, as the tree decoder reads it into a double.
    bool number(double& out);
    // Steps over one well-formed value of any kind.
    bool skipValue(int depth = 0);
    // The number of elements of the list that starts at the cursor (after
    // white space), counted without checking them: a capacity to reserve.
    // With textBytes, also the bytes between the quotes of its strings.
    size_t countElements(size_t* textBytes = nullptr) const;
    // After an element or a member: true when a "," follows (more to come),
    // false at the closing character, which is consumed; ok turns false on
    // anything else.
    bool more(char close, bool& ok);

private:
    bool stringTail(const char* start, std::string& out);
    const char* p_;
    const char* end_;
};

template <class T>
bool fastValue(Reader& r, T& out);

template <class R>
bool fastRecord(Reader& r, R& out) {
    if (!r.expect('{')) return false;
    if (r.expect('}')) return true;
    static constexpr auto fields = R::jsonFields();
    static_assert(std::tuple_size_v<std::remove_const_t<decltype(fields)>> <= 64, "too many fields");
    uint64_t seen = 0;
    std::string scratch;
    bool ok = true;
    do {
        std::string_view key;
        if (!r.key(key, scratch)) return false;
        bool matched = false;
        size_t index = 0;
        std::apply(
            [&](const auto&... f) {
                auto one = [&](const auto& fd) {
                    if (!matched && key == fd.key) {
                        matched = true;
                        // The tree keeps only the last of duplicate keys.
                        if (seen & (uint64_t{1} << index)) ok = false;
                        else {
                            seen |= uint64_t{1} << index;
                            ok = fastValue(r, out.*(fd.member));
                        }
                    }
                    ++index;
                };
                (one(f), ...);
            },
            fields);
        if (!matched) ok = r.skipValue();
        if (!ok) return false;
    } while (r.more('}', ok));
    return ok;
}

template <class T>
bool fastValue(Reader& r, T& out) {
    if constexpr (IsOptional<T>::value) {
        if (r.null()) {
            out.reset();
            return true;
        }
        return fastValue(r, out.emplace());
    } else if constexpr (std::is_same_v<T, Value>) {
        return false;  // any JSON: the tree decoder's business
    } else {
        if (r.null()) return true;  // null leaves the zero value
        if constexpr (std::is_same_v<T, bool>) {
            return r.boolean(out);
        } else if constexpr (std::is_same_v<T, std::string>) {
            return r.string(out);
        } else if constexpr (std::is_integral_v<T>) {
            int64_t n = 0;
            if (!r.integer(n)) return false;
            if (n < static_cast<int64_t>(std::numeric_limits<T>::min()) || n > static_cast<int64_t>(std::numeric_limits<T>::max()))
                return false;
            out = static_cast<T>(n);
            return true;
        } else if constexpr (std::is_floating_point_v<T>) {
            double d = 0;
            if (!r.number(d)) return false;
            out = static_cast<T>(d);
            return true;
        } else if constexpr (std::is_same_v<T, TextList>) {
            // One allocation each for the text and the offsets: the count
            // also sums the bytes of the strings as written, which decoding
            // never makes longer.
            TextList result;
            size_t textBytes = 0;
            const size_t n = r.countElements(&textBytes);
            result.reserve(n, textBytes);
            if (!r.expect('[')) return false;
            if (!r.expect(']')) {
                std::string item;
                bool ok = true;
                do {
                    item.clear();
                    if (!r.null() && !r.string(item)) return false;
                    if (!result.push_back(item)) return false;
                } while (r.more(']', ok));
                if (!ok) return false;
            }
            out = std::move(result);
            return true;
        } else if constexpr (IsVector<T>::value) {
            T result;
            // One allocation of the right size instead of a doubling series,
            // each step copying and touching fresh memory.
            result.reserve(r.countElements());
            if (!r.expect('[')) return false;
            if (!r.expect(']')) {
                bool ok = true;
                do {
                    if (!fastValue(r, result.emplace_back())) return false;
                } while (r.more(']', ok));
                if (!ok) return false;
            }
            out = std::move(result);
            return true;
        } else {
            static_assert(Record<T>, "unsupported JSON member type");
            return fastRecord(r, out);
        }
    }
}

// Decodes sanitized text into out directly; false when the tree decoder
// must decide (out is then partly filled).
template <class T>
bool fastDecode(std::string_view text, T& out, bool strict) {
    Reader r(text);
    if (!fastValue(r, out)) return false;
    return !strict || r.atEnd();
}

}  // namespace detail

// Decodes the first JSON value of text into out; trailing content is ignored.
template <class T>
util::Status decodeInto(std::string_view text, T& out) {
    {
        std::string buf;
        T direct = out;
        if (detail::fastDecode(detail::sanitized(text, buf), direct, false)) {
            out = std::move(direct);
            return {};
        }
    }
    auto v = detail::parseFirst(text, false);
    if (!v) return std::unexpected(v.error());
    return detail::decodeValue(*v, out, "");
}

template <class T>
util::Result<T> decode(std::string_view text) {
    T out{};
    auto st = decodeInto(text, out);
    if (!st) return std::unexpected(st.error());
    return out;
}

// Like decode, but anything other than white space after the value fails.
template <class T>
util::Result<T> decodeStrict(std::string_view text) {
    {
        std::string buf;
        T direct{};
        if (detail::fastDecode(detail::sanitized(text, buf), direct, true)) return direct;
    }
    auto v = detail::parseFirst(text, true);
    if (!v) return std::unexpected(v.error());
    T out{};
    auto st = detail::decodeValue(*v, out, "");
    if (!st) return std::unexpected(st.error());
    return out;
}

// ---------------------------------------------------------------- encoding

class Writer {
public:
    explicit Writer(int indent) : indent_(indent) {}
    std::string& out() { return out_; }

    void null() { out_ += "null"; }
    void boolean(bool b) { out_ += b ? "true" : "false"; }
    void integer(int64_t n);
    void number(double d);
    void string(std::string_view s);
    void beginObject() { out_ += '{'; first_ = true; ++depth_; }
    void key(std::string_view k);
    void endObject();
    void beginArray() { out_ += '['; first_ = true; ++depth_; }
    void element();
    void endArray();
    void value(const Value& v);  // any JSON value, object keys as stored

private:
    void newline();
    int indent_;
    int depth_ = 0;
    bool first_ = true;
    std::string out_;
};

// Appends text as a JSON string literal with this system's escaping.
void appendQuoted(std::string& out, std::string_view s);
// Shortest round-trip form, no exponent for 1e-6 <= |d| < 1e21, otherwise
// a signed exponent of at least two digits (1e-07, 1e+21).
std::string formatFloat(double d);

namespace detail {

template <class T>
bool isEmpty(const T& v) {
    if constexpr (IsOptional<T>::value) return !v.has_value();
    else if constexpr (std::is_same_v<T, std::string>) return v.empty();
    else if constexpr (IsVector<T>::value || std::is_same_v<T, TextList>) return v.empty();
    else if constexpr (std::is_same_v<T, Value>) return v.is_null();
    else return false;
}

template <class T>
void encodeValue(Writer& w, const T& v) {
    if constexpr (IsOptional<T>::value) {
        if (v) encodeValue(w, *v);
        else w.null();
    } else if constexpr (std::is_same_v<T, Value>) {
        w.value(v);
    } else if constexpr (std::is_same_v<T, bool>) {
        w.boolean(v);
    } else if constexpr (std::is_same_v<T, std::string>) {
        w.string(v);
    } else if constexpr (std::is_integral_v<T>) {
        w.integer(static_cast<int64_t>(v));
    } else if constexpr (std::is_floating_point_v<T>) {
        w.number(v);
    } else if constexpr (std::is_same_v<T, TextList>) {
        w.beginArray();
        for (std::string_view el : v) {
            w.element();
            w.string(el);
        }
        w.endArray();
    } else if constexpr (IsVector<T>::value) {
        w.beginArray();
        for (const auto& el : v) {
            w.element();
            encodeValue(w, el);
        }
        w.endArray();
    } else {
        static_assert(Record<T>, "unsupported JSON member type");
        w.beginObject();
        std::apply(
            [&](const auto&... f) {
                auto one = [&](const auto& fd) {
                    const auto& m = v.*(fd.member);
                    if ((fd.flags & OmitEmpty) && isEmpty(m)) return;
                    w.key(fd.key);
                    encodeValue(w, m);
                };
                (one(f), ...);
            },
            T::jsonFields());
        w.endObject();
    }
}

}  // namespace detail

// Compact encoding (no white space, no trailing line break).
template <class T>
std::string encode(const T& v) {
    Writer w(0);
    detail::encodeValue(w, v);
    return std::move(w.out());
}

// Indented encoding: two blanks per level, no trailing line break.
template <class T>
std::string encodeIndent(const T& v) {
    Writer w(2);
    detail::encodeValue(w, v);
    return std::move(w.out());
}

// The JSON text indented as encodeIndent writes a json::Value, but with every
// object's members in the order the text has them: for showing an answer as it
// came, where a json::Value would sort the keys. Anything but white space after
// the first value fails, as in decodeStrict.
util::Result<std::string> reindent(std::string_view text);

}  // namespace json
