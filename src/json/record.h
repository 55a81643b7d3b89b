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
// Either way, what one decode may allocate is bounded by the size of the text
// (Budget): a small answer such as 10 MiB of "[{},{},...]" would otherwise
// become millions of full records or tree nodes, a hundred times its size.
// Past the bound the decode fails with a message that says so.
//
// Encoding writes keys in declaration order, escapes <, >, &, U+2028 and
// U+2029, writes invalid UTF-8 bytes as \ufffd and floats in their shortest
// round-trip form (exponent form, as in 1e-07 and 1e+21, only below 1e-6 and
// from 1e21 on).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/text.h"
#include "json/text_list.h"
#include "util/error.h"
#include "util/huge_pages.h"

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

// The memory one decode may allocate: kBytesPerTextByte for every byte of the
// text, plus kSlackBytes so that small texts never meet it. Records and tree
// nodes are charged as they are made (a list's room when it grows, the old
// room given back once moved; texts past the in-place size of a string), so a
// decode stops at the bound instead of after it.
//
// What is made must also stay within the same rate of the text read so far
// (with a cursor to follow): the bound of the whole text would otherwise let
// the first few hundred kilobytes of "[{},{},...]" fill three times the
// answer before the refusal. A list's room past its elements is address space
// only, so it counts against the whole text alone (takeRoom); the elements
// count against the text read as they are made (fill).
class Budget {
public:
    static constexpr std::size_t kBytesPerTextByte = 3;
    static constexpr std::size_t kSlackBytes = std::size_t{1} << 20;

    explicit Budget(std::size_t textBytes)
        : limit_(textBytes > (std::numeric_limits<std::size_t>::max() - kSlackBytes) / kBytesPerTextByte
                     ? std::numeric_limits<std::size_t>::max()
                     : textBytes * kBytesPerTextByte + kSlackBytes),
          left_(limit_) {}
    // The text read so far is [begin, *cursor).
    void follow(const char* begin, const char* const* cursor) {
        begin_ = begin;
        cursor_ = cursor;
    }
    // Memory of its own (a text, a tree node): false, and the budget spent
    // for good, when n bytes are more than is left of either bound.
    bool take(std::size_t n) { return takeRoom(n) && fill(n); }
    void giveBack(std::size_t n) {
        giveBackRoom(n);
        if (!over_) made_ -= std::min(made_, n);
    }
    // Room taken ahead of its use (a list's storage): the whole text's bound.
    bool takeRoom(std::size_t n) {
        if (n > left_) return refuse();
        left_ -= n;
        return true;
    }
    void giveBackRoom(std::size_t n) {
        if (!over_) left_ = std::min(limit_, left_ + n);
    }
    // Room taken before now being filled (an element made in a list's
    // storage): the bound of the text read so far.
    bool fill(std::size_t n) {
        made_ += n;
        if (cursor_ != nullptr && made_ > kSlackBytes &&
            (made_ - kSlackBytes) / kBytesPerTextByte > static_cast<std::size_t>(*cursor_ - begin_))
            return refuse();
        return true;
    }
    bool over() const { return over_; }
    std::size_t left() const { return left_; }
    std::size_t limit() const { return limit_; }
    // "json: decoding would take more than N MiB of memory for this M-byte text".
    util::Error error(std::size_t textBytes) const;

private:
    bool refuse() {
        left_ = 0;
        over_ = true;
        return false;
    }
    std::size_t limit_;
    std::size_t left_;
    std::size_t made_ = 0;
    const char* begin_ = nullptr;
    const char* const* cursor_ = nullptr;
    bool over_ = false;
};

namespace detail {

// Parses the first JSON value of text (after replacing invalid UTF-8 by
// U+FFFD). With strict, anything but white space after the value fails.
// The tree's nodes are charged to the budget (one of the text's size when
// none is given).
util::Result<Value> parseFirst(std::string_view text, bool strict, Budget* budget = nullptr);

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
        } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Text>) {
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

}  // namespace detail

// Bytes of a text of known size that arrive while it is decoded (an answer
// with its length announced): how many of them, from the start, are there.
class Arrival {
public:
    virtual ~Arrival() = default;
    // The bytes there now, after waiting until at least want are (or until
    // no more will come: the transfer ended, whole or cut).
    virtual std::size_t waitFor(std::size_t want) = 0;
};

// How far ahead of the reader the bytes must be before each member and element.
inline constexpr std::size_t kArrivalAhead = std::size_t{256} << 10;

namespace detail {

// A strict reader of JSON text for the direct decoding path. Every
// operation returns false, without a message, when the text is not what it
// expects; the caller then falls back to the tree decoder (unless the budget
// ran out, which decides at once). Texts are checked for UTF-8 as they are
// read: an invalid byte, and a \u escape of a UTF-16 surrogate that is not
// part of a pair, become U+FFFD, as the tree decoder has them.
class Reader {
public:
    // With owner (which holds s), texts without escapes are read as views
    // of it.
    explicit Reader(std::string_view s, std::shared_ptr<const void> owner = nullptr)
        : begin_(s.data()), p_(s.data()), end_(s.data() + s.size()), whole_(end_), budget_(s.size()),
          block_(owner != nullptr ? TextBlock::forAnswer(s, std::move(owner)) : nullptr) {
        // The budget follows p_ (through the bytes that have arrived only).
        budget_.follow(begin_, &p_);
    }
    // A reader of s while its bytes arrive: it reads only what has arrived,
    // and before each member and each element of a list waits until at
    // least ahead bytes past it are there (or the rest of s). A value longer
    // than that, or a transfer cut short, makes it fail where the bytes end
    // (the caller then decodes the whole text once it is there). The budget
    // is that of the whole text.
    Reader(std::string_view s, std::shared_ptr<const void> owner, Arrival& arrival, std::size_t ahead)
        : Reader(s, std::move(owner)) {
        arrival_ = &arrival;
        ahead_ = ahead;
        end_ = begin_;
        awaitAhead();
    }
    ~Reader() {
        if (block_ != nullptr) block_->drop(heldViews_ + 1);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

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
    // A text, charged to the budget when it outgrows a string's own room.
    bool string(std::string& out);
    // A text as a view of the owner's bytes where it holds no escapes or
    // invalid UTF-8 (and there is an owner), otherwise a copy of its own.
    bool text(Text& out);
    // A text as a view of the text read, or of scratch when it holds
    // escapes or invalid UTF-8 (not charged: the caller copies it at once).
    bool stringView(std::string_view& out, std::string& scratch);
    // A member's key and its colon, as stringView reads it.
    bool key(std::string_view& out, std::string& scratch) { return stringView(out, scratch) && expect(':'); }
    // An integer without fraction or exponent within the int64 range.
    bool integer(int64_t& out);
    // Any number, as the tree decoder reads it into a double.
    bool number(double& out);
    // A number as written, its grammar checked.
    bool numberText(std::string_view& out);
    // Steps over one well-formed value of any kind.
    bool skipValue(int depth = 0);
    // After an element or a member: true when a "," follows (more to come),
    // false at the closing character, which is consumed; ok turns false on
    // anything else.
    bool more(char close, bool& ok);
    // The next byte after white space, or 0 at the end.
    char peek() {
        skipSpace();
        return p_ == end_ ? '\0' : *p_;
    }

    std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }
    // Of the whole text, arrived or not.
    std::size_t remaining() const { return static_cast<std::size_t>(whole_ - p_); }
    std::size_t textBytes() const { return static_cast<std::size_t>(whole_ - begin_); }
    // Whether every byte of the text has arrived and been seen.
    bool seenWhole() const { return end_ == whole_; }
    // Where the bytes that have arrived end, as an offset.
    std::size_t arrived() const { return static_cast<std::size_t>(end_ - begin_); }
    // Before a member or an element: the next ahead bytes, if they are to come.
    void awaitAhead() {
        if (arrival_ != nullptr && end_ != whole_ && static_cast<std::size_t>(end_ - p_) < ahead_) waitMore();
    }
    Budget& budget() { return budget_; }
    // Where a list of texts is gathered before it takes its own block.
    struct ListRoom {
        std::string text;
        std::vector<uint32_t> ends;
    };
    ListRoom& listRoom() { return listRoom_; }

private:
    bool stringTail(const char* start, std::string& out);
    void waitMore();
    const char* begin_;
    const char* p_;
    const char* end_;    // of the bytes that have arrived
    const char* whole_;  // of the text
    Arrival* arrival_ = nullptr;
    std::size_t ahead_ = 0;
    Budget budget_;
    // The answer's block, and how many holdings of it were counted ahead
    // for views not made yet (one count in a few thousand views).
    TextBlock* block_;
    std::size_t heldViews_ = 0;
    std::string scratch_;
    ListRoom listRoom_;
};

// Room for more elements in a list being read. Once a few hundred are read,
// as many as the rest of the text would hold at the same size per element,
// and an eighth more: one move for a long list, with no count before it (the
// room past the list's end is never touched, so it costs address space, not
// memory). When that does not fit the budget (the list is not the rest of the
// text, or its elements cost many times their text), or while the list is
// short, it grows by half (doubling while very short). The new storage is
// charged before the old is given back.
template <class V>
bool growList(Reader& r, V& list, std::size_t listStart) {
    using E = typename V::value_type;
    const std::size_t n = list.size();
    std::size_t want = n < 4 ? 4 : n < 64 ? n * 2 : n + n / 2;
    const std::size_t used = r.offset() - listStart;
    if (n >= 256 && used > 0) {
        const double estimate = static_cast<double>(n) * static_cast<double>(r.remaining()) / static_cast<double>(used);
        const double room = (static_cast<double>(n) + estimate * 1.125 + 1) * static_cast<double>(sizeof(E));
        if (room < static_cast<double>(r.budget().left()))
            want = std::max(want, static_cast<std::size_t>(room / static_cast<double>(sizeof(E))));
    }
    if (want > std::numeric_limits<std::size_t>::max() / sizeof(E) || !r.budget().takeRoom(want * sizeof(E))) return false;
    const std::size_t old = list.capacity();
    list.reserve(want);
    // The room past the moved elements is untouched yet.
    util::adviseHugePages(list.data() + list.size(), (list.capacity() - list.size()) * sizeof(E));
    r.budget().giveBackRoom(old * sizeof(E));
    return true;
}

template <class T>
bool fastValue(Reader& r, T& out);

// The keys of a record's fields, in declaration order.
template <class R, std::size_t... I>
constexpr auto fieldKeys(std::index_sequence<I...>) {
    constexpr auto fields = R::jsonFields();
    return std::array<std::string_view, sizeof...(I)>{std::string_view(std::get<I>(fields).key)...};
}

// Reads the value of the field at index into its member.
template <class R, std::size_t... I>
bool fastMember(Reader& r, R& out, std::size_t index, std::index_sequence<I...>) {
    static constexpr auto fields = R::jsonFields();
    bool ok = false;
    (void)((index == I ? (ok = fastValue(r, out.*(std::get<I>(fields).member)), true) : false) || ...);
    return ok;
}

template <class R>
bool fastRecord(Reader& r, R& out) {
    if (!r.expect('{')) return false;
    if (r.expect('}')) return true;
    static constexpr std::size_t kFields = std::tuple_size_v<std::remove_const_t<decltype(R::jsonFields())>>;
    static_assert(kFields <= 64, "too many fields");
    using Indices = std::make_index_sequence<kFields>;
    static constexpr auto keys = fieldKeys<R>(Indices{});
    uint64_t seen = 0;
    std::string scratch;
    // Answers write the members in the order the records declare them:
    // the field after the last one read is tried first.
    std::size_t next = 0;
    bool ok = true;
    do {
        r.awaitAhead();
        std::string_view key;
        if (!r.key(key, scratch)) return false;
        std::size_t index = kFields;
        if (next < kFields && key == keys[next]) {
            index = next;
        } else {
            for (std::size_t i = 0; i < kFields; ++i)
                if (key == keys[i]) {
                    index = i;
                    break;
                }
        }
        if (index == kFields) {
            ok = r.skipValue();
        } else if (seen & (uint64_t{1} << index)) {
            ok = false;  // the tree keeps only the last of duplicate keys
        } else {
            seen |= uint64_t{1} << index;
            ok = fastMember(r, out, index, Indices{});
            next = index + 1;
        }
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
        } else if constexpr (std::is_same_v<T, Text>) {
            return r.text(out);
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
            if (!r.expect('[')) return false;
            if (r.expect(']')) {
                out = TextList();
                return true;
            }
            // Gathered in the reader's room, then one block of its size.
            auto& [text, ends] = r.listRoom();
            text.clear();
            ends.clear();
            std::string scratch;
            bool ok = true;
            do {
                r.awaitAhead();
                std::string_view item;
                if (!r.null() && !r.stringView(item, scratch)) return false;
                // The text and its end offset, at most twice over while
                // the list's buffers double.
                if (!r.budget().take(2 * (item.size() + sizeof(uint32_t)))) return false;
                if (item.size() > TextList::kMaxTextBytes - text.size() || ends.size() == TextList::kMaxTextBytes)
                    return false;
                text.append(item);
                ends.push_back(static_cast<uint32_t>(text.size()));
            } while (r.more(']', ok));
            if (!ok) return false;
            out = TextList::of(text, ends);
            return true;
        } else if constexpr (IsVector<T>::value) {
            T result;
            if (!r.expect('[')) return false;
            if (!r.expect(']')) {
                const std::size_t listStart = r.offset();
                bool ok = true;
                do {
                    r.awaitAhead();
                    if (result.size() == result.capacity() && !growList(r, result, listStart)) return false;
                    if (!r.budget().fill(sizeof(typename T::value_type))) return false;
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

enum class Direct { Decoded, TreeDecides, OverBudget };

// Decodes text into out directly; TreeDecides when the tree decoder must
// decide (out is then partly filled).
template <class T>
Direct fastDecode(std::string_view text, T& out, bool strict) {
    Reader r(text);
    if (fastValue(r, out) && (!strict || r.atEnd())) return Direct::Decoded;
    return r.budget().over() ? Direct::OverBudget : Direct::TreeDecides;
}

// A record asked of a text whose first value is well-formed but of another
// kind (a list, a text, a number, a boolean): the tree decoder's message,
// without building the tree, which for a long list would cost many times the
// text. Nothing when the tree must decide.
std::optional<util::Error> otherKindThanRecord(std::string_view text, bool strict);

}  // namespace detail

namespace detail {

// The tree decoder's outcome, for what the direct reader gave up on.
template <class T>
util::Status treeDecodeInto(std::string_view text, T& out) {
    if constexpr (Record<T>)
        if (auto kind = otherKindThanRecord(text, false)) return std::unexpected(*kind);
    auto v = parseFirst(text, false);
    if (!v) return std::unexpected(v.error());
    return decodeValue(*v, out, "");
}

}  // namespace detail

// Decodes the first JSON value of text into out; trailing content is ignored.
template <class T>
util::Status decodeInto(std::string_view text, T& out) {
    {
        T direct = out;
        switch (detail::fastDecode(text, direct, false)) {
            case detail::Direct::Decoded: out = std::move(direct); return {};
            case detail::Direct::OverBudget: return std::unexpected(Budget(text.size()).error(text.size()));
            case detail::Direct::TreeDecides: break;
        }
    }
    return detail::treeDecodeInto(text, out);
}

// The same, with the text's bytes shared by the record: text members
// without escapes become views of the bytes instead of copies, and keep
// owner (whatever holds the bytes) alive.
template <class T>
util::Status decodeInto(std::string_view bytes, std::shared_ptr<const void> owner, T& out) {
    {
        T direct = out;
        // A copy: the tree below reads the bytes after the reader is gone.
        detail::Reader r(bytes, owner);
        if (detail::fastValue(r, direct)) {
            out = std::move(direct);
            return {};
        }
        if (r.budget().over()) return std::unexpected(r.budget().error(bytes.size()));
    }
    return detail::treeDecodeInto(bytes, out);
}
template <class T>
util::Status decodeInto(std::shared_ptr<const std::string> body, T& out) {
    const std::string_view bytes = *body;
    return decodeInto(bytes, std::shared_ptr<const void>(std::move(body)), out);
}

// Decodes bytes into out while they arrive, for a caller that receives them
// in another thread (arrival tells how far they are): true when the direct
// reader took the text exactly as decodeInto(bytes, owner, out) would. On
// false (anything the tree must decide, a value longer than ahead, the
// budget spent, a transfer cut short) out is to be dropped and the whole
// text, once it is there, decoded again with decodeInto: that call then
// decides, and words the message.
template <class T>
bool decodeArriving(std::string_view bytes, std::shared_ptr<const void> owner, Arrival& arrival, T& out,
                    std::size_t ahead = kArrivalAhead) {
    detail::Reader r(bytes, std::move(owner), arrival, ahead);
    if (!detail::fastValue(r, out)) return false;
    // A value that ends where the bytes that arrived end (a number at the
    // top) may go on in bytes still to come.
    return r.offset() < r.arrived() || r.seenWhole();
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
        T direct{};
        switch (detail::fastDecode(text, direct, true)) {
            case detail::Direct::Decoded: return direct;
            case detail::Direct::OverBudget: return std::unexpected(Budget(text.size()).error(text.size()));
            case detail::Direct::TreeDecides: break;
        }
    }
    if constexpr (Record<T>)
        if (auto kind = detail::otherKindThanRecord(text, true)) return std::unexpected(*kind);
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
    // With a sink, the text is handed on to it in blocks of about
    // kBlockBytes as it is written (finish writes the rest) instead of
    // growing whole in out(). With escapeC1, U+0080..U+009F in texts are
    // written as \u0080..\u009f: a terminal that reads 8-bit controls would
    // otherwise obey them (U+009B starts a control sequence).
    explicit Writer(int indent, std::ostream* sink = nullptr, bool escapeC1 = false)
        : indent_(indent), escapeC1_(escapeC1), sink_(sink) {}
    std::string& out() { return out_; }
    void finish();

    static constexpr std::size_t kBlockBytes = std::size_t{64} << 10;

    void null() { out_.append("null", 4); }
    void boolean(bool b) { b ? out_.append("true", 4) : out_.append("false", 5); }
    void integer(int64_t n);
    void unsignedInteger(uint64_t n);
    void number(double d);
    void string(std::string_view s);
    void beginObject() { out_ += '{'; first_ = true; ++depth_; }
    void key(std::string_view k);
    // A key known to need no escape (a declared one), written as it is.
    void plainKey(std::string_view k);
    void endObject() { close('}'); }
    void beginArray() { out_ += '['; first_ = true; ++depth_; }
    void element();
    // element() then string(s), in one step when s needs no escape.
    void stringElement(std::string_view s);
    // plainKey(k) then string(s), the same.
    void plainKeyString(std::string_view k, std::string_view s);
    // The list as an array of strings; when no entry needs an escape, many
    // entries in one step.
    void stringList(const TextList& list);
    void endArray() { close(']'); }
    void value(const Value& v);  // any JSON value, object keys as stored

private:
    // Writes at most `most` bytes at the end of out_ in one step: write(p)
    // fills from p and returns where it stopped.
    template <class Write>
    void put(std::size_t most, Write write) {
        const std::size_t at = out_.size();
        out_.resize_and_overwrite(at + most, [&](char* p, std::size_t) {
            return static_cast<std::size_t>(write(p + at) - p);
        });
    }
    // The comma before a member or element and its line break and indent;
    // separatorRoom() is what it may write (the indent is written in steps
    // of 16 bytes).
    char* separate(char* p);
    std::size_t separatorRoom() const;
    void close(char bracket);
    void handOn() {
        if (sink_ != nullptr && out_.size() >= kBlockBytes) handOnBlock();
    }
    void handOnBlock();
    int indent_;
    bool escapeC1_;
    std::ostream* sink_;
    int depth_ = 0;
    bool first_ = true;
    std::string out_;
};

// Appends text as a JSON string literal with this system's escaping (and
// U+0080..U+009F escaped too with escapeC1).
void appendQuoted(std::string& out, std::string_view s, bool escapeC1 = false);
// Shortest round-trip form, no exponent for 1e-6 <= |d| < 1e21, otherwise
// a signed exponent of at least two digits (1e-07, 1e+21).
std::string formatFloat(double d);

namespace detail {

template <class T>
bool isEmpty(const T& v) {
    if constexpr (IsOptional<T>::value) return !v.has_value();
    else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Text>) return v.empty();
    else if constexpr (IsVector<T>::value || std::is_same_v<T, TextList>) return v.empty();
    else if constexpr (std::is_same_v<T, Value>) return v.is_null();
    else return false;
}

template <class T, std::size_t... I>
void encodeFields(Writer& w, const T& v, std::index_sequence<I...>);

template <class T>
void encodeValue(Writer& w, const T& v) {
    if constexpr (IsOptional<T>::value) {
        if (v) encodeValue(w, *v);
        else w.null();
    } else if constexpr (std::is_same_v<T, Value>) {
        w.value(v);
    } else if constexpr (std::is_same_v<T, bool>) {
        w.boolean(v);
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Text>) {
        w.string(v);
    } else if constexpr (std::is_integral_v<T>) {
        w.integer(static_cast<int64_t>(v));
    } else if constexpr (std::is_floating_point_v<T>) {
        w.number(v);
    } else if constexpr (std::is_same_v<T, TextList>) {
        w.stringList(v);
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
        encodeFields(w, v, std::make_index_sequence<std::tuple_size_v<decltype(T::jsonFields())>>());
        w.endObject();
    }
}

// A declared key that is written as it is: printable ASCII but for what a
// string literal escapes.
constexpr bool isPlainKey(std::string_view k) {
    for (char c : k)
        if (c < 0x20 || c == 0x7F || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') return false;
    return true;
}

template <class T, std::size_t... I>
void encodeFields(Writer& w, const T& v, std::index_sequence<I...>) {
    // The keys and their lengths are known when the program is built.
    static constexpr auto fields = T::jsonFields();
    static constexpr std::string_view keys[] = {std::string_view(std::get<I>(fields).key)...};
    static_assert((isPlainKey(keys[I]) && ...), "a declared key needs an escape");
    auto one = [&](const auto& fd, std::string_view key) {
        const auto& m = v.*(fd.member);
        using M = std::remove_cvref_t<decltype(m)>;
        if ((fd.flags & OmitEmpty) && isEmpty(m)) return;
        if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, Text>) {
            w.plainKeyString(key, m);
        } else if constexpr (std::is_same_v<M, std::optional<std::string>> || std::is_same_v<M, std::optional<Text>>) {
            if (m) w.plainKeyString(key, *m);
            else (w.plainKey(key), w.null());
        } else {
            w.plainKey(key);
            encodeValue(w, m);
        }
    };
    (one(std::get<I>(fields), keys[I]), ...);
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

// The JSON text indented as encodeIndent writes a json::Value, but token by
// token, never through a tree: every object's members stay in the order the
// text has them, a key given twice is written twice, and memory does not grow
// with the text. For showing an answer as it came. isIndentable tells whether
// the text is one JSON value (white space around it only, nesting as deep as
// the tree decoder takes); writeIndented then writes it to w.
bool isIndentable(std::string_view text);

// What one JSON value is made of, counted without building it: for telling
// beforehand what a tree of it would cost in another library.
struct Shape {
    std::size_t values = 0;     // every value, containers included
    std::size_t objects = 0;
    std::size_t members = 0;
    std::size_t lists = 0;
    std::size_t elements = 0;
    std::size_t texts = 0;      // string values (keys are counted as members)
    std::size_t textBytes = 0;  // of the string values and the keys, decoded
};
// The shape of text when it is one JSON value, as isIndentable takes it.
std::optional<Shape> shapeOf(std::string_view text);
void writeIndented(std::string_view text, Writer& w);

}  // namespace json
