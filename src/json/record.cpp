#include "json/record.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/utf8.h"

namespace json {

namespace {

// Scanning eight bytes at a time: answers are mostly long runs of plain
// string text, and each of these tests tells whether a word holds a byte
// that ends such a run.
constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// memcpy makes the read well defined at any alignment; the caller must have eight bytes left at p.
uint64_t load8(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Nonzero when some byte of w is c.
uint64_t hasByte(uint64_t w, unsigned char c) {
    // A byte equal to c becomes 0 in x, and subtracting 1 from 0 sets its high bit: 0x22 ^ 0x22 =
    // 0, then 0xFF, flagged 0x80. ~x drops bytes whose high bit was already set. The borrow can
    // flag a 0x01 just above a match, which is why only the lowest flag counts.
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
    // A word is loaded only while eight bytes remain, so nothing past end is read; the byte loop
    // below handles the last zero to seven.
    for (; end - p >= 8; p += 8) {
        if (const uint64_t m = stopWord(load8(p))) {
            if constexpr (std::endian::native == std::endian::little) return p + (std::countr_zero(m) >> 3);
            // On a big-endian machine the lowest set bit is not the first byte, so the byte loop
            // finds the place within this word.
            break;
        }
    }
    while (p < end && !isByte(static_cast<unsigned char>(*p))) ++p;
    return p;
}

// The first quotation mark, backslash, control character or non-ASCII byte
// at or after p: where a run of string text that needs neither decoding nor
// a UTF-8 check ends.
const char* plainASCIIEnd(const char* p, const char* end) {
#if defined(__SSE2__)
    // Sixteen bytes at a time: as signed bytes, both the control characters
    // and the non-ASCII bytes are below 0x20.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i stop =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, space));
        if (const int m = _mm_movemask_epi8(stop)) return p + std::countr_zero(static_cast<unsigned>(m));
    }
#endif
    return findFirst(
        p, end, [](uint64_t w) { return hasByte(w, '"') | hasByte(w, '\\') | hasBelow(w, 0x20) | (w & kHighs); },
        [](unsigned char c) { return c == '"' || c == '\\' || c < 0x20 || c >= 0x80; });
}

// Past the plain text at p: ASCII that needs no decoding and valid UTF-8
// sequences, up to the first byte that is neither.
const char* plainTextRun(const char* p, const char* end) {
    for (p = plainASCIIEnd(p, end); p < end && static_cast<unsigned char>(*p) >= 0x80; p = plainASCIIEnd(p, end)) {
        auto rune = util::decodeRune(std::string_view(p, static_cast<size_t>(end - p)), 0);
        if (!rune) break;
        p += rune->second;
    }
    return p;
}

// The first non-ASCII byte or backslash at or after p.
const char* nonASCIIOrBackslash(const char* p, const char* end) {
    return findFirst(
        p, end, [](uint64_t w) { return (w & kHighs) | hasByte(w, '\\'); },
        [](unsigned char c) { return c >= 0x80 || c == '\\'; });
}

// The value of the four hex digits at s[i], or -1.
int hex4(std::string_view s, size_t i) {
    // Too few characters left is the same answer as a bad digit. For "00e9" the loop gives 0, 0,
    // 14, then 14 * 16 + 9 = 233.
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
    // Does nothing until the first replacement, since up to then the copy would equal s. From then
    // on each byte of s has to go through keep or replace, or it is lost from the result.
    auto keep = [&](size_t i, size_t n) {
        if (changed) out.append(s.substr(i, n));
    };
    auto replace = [&](size_t i, std::string_view with) {
        // The first replacement copies everything before i, so it must be called before i moves
        // on.
        if (!changed) {
            out.assign(s.substr(0, i));
            changed = true;
        }
        out.append(with);
    };
    for (size_t i = 0; i < s.size();) {
        // Runs of plain ASCII are the bulk of any answer.
        if (!changed) {
            // Skipping ahead is possible only while nothing is being copied; once changed is set,
            // the skipped run would be missing from out.
            i = static_cast<size_t>(nonASCIIOrBackslash(s.data() + i, s.data() + s.size()) - s.data());
            if (i == s.size()) break;
        }
        // A backslash before a non-ASCII byte is not taken as a pair: it is kept alone further
        // down, so that the byte after it still gets its own UTF-8 check.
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
            // One byte at a time: a broken sequence gives one U+FFFD for each byte that does not
            // decode.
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
    // Cuts the bracketed prefix only when the message really starts with it, since "] " may also
    // occur in the message proper.
    if (auto p = msg.find("] "); p != std::string::npos && msg.starts_with("[json.exception")) msg = msg.substr(p + 2);
    return "json: " + msg;
}

}  // namespace

util::Error Budget::error(std::size_t textBytes) const {
    return util::errorf("json: decoding {} bytes of JSON would take more than {} MiB of memory", textBytes,
                        limit_ >> 20);
}

namespace detail {

namespace {

// Strings this long or shorter live inside the string object itself.
constexpr size_t kInPlaceText = 15;

int hexDigit(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// The lead byte carries the top bits and each following byte six more: U+00E9 gives 0xC0 | 3 and
// 0x80 | 0x29, that is C3 A9. It does not check for surrogates; stringTail has refused or combined
// them before the call.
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

// Bounds the recursion of skipValue, so that deeply nested input ends in false and not in an
// exhausted stack.
constexpr int kMaxSkipDepth = 256;

}  // namespace

void Reader::waitMore() {
    // Twice the distance asked, so that the reader waits once in a while
    // rather than at every chunk.
    const std::size_t at = offset();
    const std::size_t total = textBytes();
    const std::size_t want = ahead_ > (total - at) / 2 ? total : at + 2 * ahead_;
    const std::size_t have = std::min(arrival_->waitFor(want), total);
    end_ = begin_ + std::max(have, arrived());
}

// On false only white space has been passed, so the caller can try another kind at the same place.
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
    p_ = plainTextRun(p_, end_);
    bool ok = false;
    if (p_ < end_ && *p_ == '"') {
        out.assign(start, p_);
        ++p_;
        ok = true;
    } else if (p_ < end_ && static_cast<unsigned char>(*p_) < 0x20) {
        return false;
    } else {
        ok = stringTail(start, out);
    }
    return ok && (out.size() <= kInPlaceText || budget_.take(out.size()));
}

bool Reader::text(Text& out) {
    skipSpace();
    if (block_ != nullptr && p_ < end_ && *p_ == '"') {
        const char* start = p_ + 1;
        const char* q = plainTextRun(start, end_);
        if (q < end_ && *q == '"') {
            if (heldViews_ == 0) {
                constexpr std::size_t kHeldAhead = 4096;
                block_->hold(kHeldAhead);
                heldViews_ = kHeldAhead;
            }
            --heldViews_;
            out = Text::adopt(std::string_view(start, static_cast<size_t>(q - start)), *block_);
            p_ = q + 1;
            return true;
        }
    }
    // A copy of its own: the bytes and the shared block that holds them.
    if (!string(scratch_)) return false;
    if (!scratch_.empty() && !budget_.take(scratch_.size() + 48)) return false;
    out = Text(scratch_);
    scratch_.clear();
    return true;
}

// The rest of a string that holds escapes or invalid UTF-8, from its first
// byte at start.
bool Reader::stringTail(const char* start, std::string& out) {
    out.assign(start, p_);
    while (p_ < end_) {
        const char* run = p_;
        p_ = plainTextRun(p_, end_);
        out.append(run, p_);
        if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
        if (*p_ == '"') {
            ++p_;
            return true;
        }
        if (static_cast<unsigned char>(*p_) >= 0x80) {
            // A byte that starts no valid sequence.
            out += "\xEF\xBF\xBD";
            ++p_;
            continue;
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
                auto hex4 = [&](const char* at, uint32_t& v) {
                    if (end_ - at < 4) return false;
                    v = 0;
                    for (int k = 0; k < 4; ++k) {
                        int d = hexDigit(at[k]);
                        if (d < 0) return false;
                        v = v * 16 + static_cast<uint32_t>(d);
                    }
                    return true;
                };
                uint32_t cp = 0;
                if (!hex4(p_, cp)) return false;
                p_ += 4;
                if (cp >= 0xD800 && cp <= 0xDFFF) {
                    // Only a high surrogate followed by the escape of a low
                    // one makes a pair; anything else is one U+FFFD, and what
                    // follows is read on its own.
                    uint32_t low = 0;
                    if (cp <= 0xDBFF && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u' && hex4(p_ + 2, low) &&
                        low >= 0xDC00 && low <= 0xDFFF) {
                        p_ += 6;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else {
                        cp = 0xFFFD;
                    }
                }
                appendUTF8(out, cp);
                break;
            }
            default: return false;
        }
    }
    return false;
}

bool Reader::stringView(std::string_view& out, std::string& scratch) {
    skipSpace();
    if (p_ == end_ || *p_ != '"') return false;
    const char* start = p_ + 1;
    const char* q = plainTextRun(start, end_);
    if (q < end_ && *q == '"') {
        out = std::string_view(start, static_cast<size_t>(q - start));
        p_ = q + 1;
        return true;
    }
    if (!string(scratch)) return false;
    if (scratch.size() > kInPlaceText) budget_.giveBack(scratch.size());
    out = scratch;
    return true;
}

// Works on a copy of the cursor and stores it only on success. After false, p_ is still at the
// number, and number() can be tried on the same text.
bool Reader::integer(int64_t& out) {
    skipSpace();
    const char* q = p_;
    bool negative = q < end_ && *q == '-';
    if (negative) ++q;
    if (q == end_ || !isDigit(*q)) return false;
    uint64_t magnitude = 0;
    // A leading zero must stand alone: in "012" the digit after it is caught by the check below.
    if (*q == '0') {
        ++q;
    } else {
        for (; q < end_ && isDigit(*q); ++q) {
            auto d = static_cast<uint64_t>(*q - '0');
            // Tested before multiplying, because unsigned overflow would wrap unnoticed.
            if (magnitude > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
            magnitude = magnitude * 10 + d;
        }
    }
    // A fraction or an exponent makes it a float for the tree decoder.
    if (q < end_ && (*q == '.' || *q == 'e' || *q == 'E' || isDigit(*q))) return false;
    // The negative side reaches one further: 9223372036854775808 is accepted with a minus sign and
    // refused without.
    const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (magnitude > limit) return false;
    // Negating while unsigned avoids signed overflow for the lowest value: 0 - 2^63 wraps to 2^63,
    // which converts to the int64_t minimum.
    out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    p_ = q;
    return true;
}

bool Reader::numberText(std::string_view& out) {
    skipSpace();
    const char* q = p_;
    if (q < end_ && *q == '-') ++q;
    if (q == end_ || !isDigit(*q)) return false;
    if (*q == '0') ++q;
    else
        while (q < end_ && isDigit(*q)) ++q;
    if (q < end_ && *q == '.') {
        if (++q == end_ || !isDigit(*q)) return false;
        while (q < end_ && isDigit(*q)) ++q;
    }
    if (q < end_ && (*q == 'e' || *q == 'E')) {
        if (++q < end_ && (*q == '+' || *q == '-')) ++q;
        if (q == end_ || !isDigit(*q)) return false;
        while (q < end_ && isDigit(*q)) ++q;
    }
    out = std::string_view(p_, static_cast<size_t>(q - p_));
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
            // Once the value no longer fits, magnitude is not used again, but the loop goes on
            // because q must still reach the end of the digits.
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
        // "-0" therefore gives 0.0 and not -0.0, as an integer has no negative zero.
        out = negative ? static_cast<double>(static_cast<int64_t>(0 - magnitude)) : static_cast<double>(magnitude);
    } else {
        // from_chars starts at the sign and must stop exactly at q, where the grammar check above
        // ended. A number out of range for a double, such as 1e999, also gives false.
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
            std::string_view ignored;
            std::string scratch;
            return stringView(ignored, scratch);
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

// True after a comma, meaning another member must follow; false at the closing bracket, with ok
// left alone, or at anything else, with ok cleared. The caller has to start with ok true. A
// trailing comma fails in the next read, which finds the bracket where a value should be.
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

// What a tree node costs, roughly as the library lays them out: every value
// its slot (twice over while a list's storage doubles), a text, an object or
// a list its own heap block, an object member a map node with its key.
constexpr size_t kTreeValueBytes = 2 * sizeof(Value);
constexpr size_t kTreeTextBytes = 48;
constexpr size_t kTreeObjectBytes = 64;
constexpr size_t kTreeMemberBytes = 96;
constexpr size_t kTreeListBytes = 40;

// Builds the tree, charging its nodes to the budget and refusing nesting
// past kMaxTreeDepth.
template <class Tree>
class BoundedParser : public nlohmann::detail::json_sax_dom_parser<Tree> {
    using Base = nlohmann::detail::json_sax_dom_parser<Tree>;

public:
    BoundedParser(Tree& result, Budget& budget) : Base(result, true), budget_(budget) {}
    bool tooDeep = false;
    bool null() { return charge(0) && Base::null(); }
    bool boolean(bool b) { return charge(0) && Base::boolean(b); }
    bool number_integer(typename Tree::number_integer_t n) { return charge(0) && Base::number_integer(n); }
    bool number_unsigned(typename Tree::number_unsigned_t n) { return charge(0) && Base::number_unsigned(n); }
    bool number_float(typename Tree::number_float_t n, const typename Tree::string_t& s) {
        return charge(0) && Base::number_float(n, s);
    }
    bool string(typename Tree::string_t& s) { return charge(kTreeTextBytes + s.size()) && Base::string(s); }
    bool key(typename Tree::string_t& k) { return budget_.take(kTreeMemberBytes + k.size()) && Base::key(k); }
    bool start_object(std::size_t n) { return enter() && charge(kTreeObjectBytes) && Base::start_object(n); }
    bool start_array(std::size_t n) { return enter() && charge(kTreeListBytes) && Base::start_array(n); }
    bool end_object() { --depth_; return Base::end_object(); }
    bool end_array() { --depth_; return Base::end_array(); }

private:
    bool charge(size_t extra) { return budget_.take(kTreeValueBytes + extra); }
    bool enter() {
        tooDeep = ++depth_ > kMaxTreeDepth;
        return !tooDeep;
    }
    Budget& budget_;
    size_t depth_ = 0;
};

// Walks the text for the parser and leaves where it is in *at, for the
// budget to weigh what is made against what was read.
struct FollowedIterator {
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;
    const char* p = nullptr;
    const char** at = nullptr;
    reference operator*() const { return *p; }
    FollowedIterator& operator++() {
        *at = ++p;
        return *this;
    }
    FollowedIterator operator++(int) {
        FollowedIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const FollowedIterator& other) const { return p == other.p; }
};

// The tree of the first value, its nodes charged to the budget.
template <class Tree>
util::Result<Tree> parseFirstInto(std::string_view text, bool strict, Budget* given) {
    Budget own(text.size());
    Budget& budget = given != nullptr ? *given : own;
    bool changed = false;
    std::string fixed = sanitize(text, changed);
    std::string_view in = changed ? std::string_view(fixed) : text;
    if (in.find_first_not_of(" \t\r\n") == std::string_view::npos)
        return std::unexpected(util::makeError("unexpected end of JSON input"));
    auto parse = [&](bool wholeText, Budget& budget) -> util::Result<Tree> {
        Tree result;
        const char* at = in.data();
        budget.follow(in.data(), &at);
        struct Unfollow {
            Budget& b;
            ~Unfollow() { b.follow(nullptr, nullptr); }
        } unfollow{budget};
        try {
            BoundedParser<Tree> sax(result, budget);
            Tree::sax_parse(FollowedIterator{in.data(), &at}, FollowedIterator{in.data() + in.size(), &at}, &sax,
                            nlohmann::detail::input_format_t::json, wholeText);
            if (sax.tooDeep)
                return std::unexpected(
                    util::makeError("JSON nested more than " + std::to_string(kMaxTreeDepth) + " levels deep"));
            if (budget.over()) return std::unexpected(budget.error(text.size()));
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
    auto result = parse(strict, budget);
    Budget again(text.size());  // the first tree is gone by now
    if (!result && strict && result.error().text() == "unexpected end of JSON input" && !budget.over() &&
        parse(false, again)) {
        // The first value is complete; what follows it is cut short.
        return std::unexpected(util::makeError("json: invalid character after top-level value"));
    }
    return result;
}

}  // namespace

util::Result<Value> parseFirst(std::string_view text, bool strict, Budget* budget) {
    return parseFirstInto<Value>(text, strict, budget);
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

// With kind string, path a.b and want int64 the text reads: json: cannot decode string into "a.b"
// (int64).
util::Error kindError(const Value& v, std::string_view want, const std::string& path) {
    if (path.empty()) return util::errorf("json: cannot decode {} into {}", kindName(v), want);
    return util::errorf("json: cannot decode {} into \"{}\" ({})", kindName(v), path, want);
}

}  // namespace detail

namespace {

// The bytes that are not written as they are inside a string literal:
// quotation mark, backslash, control characters, <, >, & and non-ASCII bytes
// (which are checked as UTF-8).
constexpr auto kQuoteStops = [] {
    std::array<bool, 256> t{};
    for (unsigned c = 0; c < 256; ++c)
        t[c] = c == '"' || c == '\\' || c < 0x20 || c == '<' || c == '>' || c == '&' || c >= 0x80;
    return t;
}();

#if defined(__SSE2__)
// A bit for each of the sixteen bytes at p that is one of kQuoteStops. As
// signed bytes, both the control characters and the non-ASCII bytes are
// below 0x20; x | 4 is 0x26 only for '"' (0x22) and '&' (0x26), x | 2 is
// 0x3E only for '<' (0x3C) and '>' (0x3E).
unsigned quoteStops16(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i quoteAmp = _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(4)), _mm_set1_epi8(0x26));
    const __m128i angles = _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(2)), _mm_set1_epi8(0x3E));
    const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    const __m128i control = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
    const __m128i stop = _mm_or_si128(_mm_or_si128(quoteAmp, angles), _mm_or_si128(backslash, control));
    return static_cast<unsigned>(_mm_movemask_epi8(stop));
}
#endif

// The first byte of kQuoteStops at or after p in the text [begin, end).
// Texts are mostly runs of plain bytes: sixteen at a time, the last ones
// read with the bytes before them when the text is long enough.
const char* quotedRunEnd(const char* begin, const char* p, const char* end) {
#if defined(__SSE2__)
    for (; end - p >= 16; p += 16)
        if (const unsigned m = quoteStops16(p)) return p + std::countr_zero(m);
    if (p < end && end - begin >= 16) {
        const char* const last = end - 16;
        const unsigned m = quoteStops16(last) >> (p - last);
        return m != 0 ? p + std::countr_zero(m) : end;
    }
#else
    (void)begin;
#endif
    while (p < end && !kQuoteStops[static_cast<unsigned char>(*p)]) ++p;
    return p;
}

const char* quotedRunEnd(std::string_view s) { return quotedRunEnd(s.data(), s.data(), s.data() + s.size()); }

// appendQuoted with the first byte that may need an escape already found.
void appendQuotedFrom(std::string& out, std::string_view s, const char* p, bool escapeC1) {
    static const char* hex = "0123456789abcdef";
    auto escape = [&](unsigned b) {
        const char e[6] = {'\\', 'u', '0', '0', hex[b >> 4], hex[b & 0xF]};
        out.append(e, sizeof e);
    };
    out += '"';
    const char* const begin = s.data();
    const char* const end = begin + s.size();
    const char* run = begin;  // the bytes since the last escape, written in one append
    while (p < end) {
        const auto b = static_cast<unsigned char>(*p);
        if (b >= 0x80) {
            auto rune = util::decodeRune(s, static_cast<size_t>(p - begin));
            const uint32_t cp = rune ? rune->first : 0;
            if (rune && cp != 0x2028 && cp != 0x2029 && !(escapeC1 && cp >= 0x80 && cp <= 0x9F)) {
                p = quotedRunEnd(begin, p + rune->second, end);  // part of the run
                continue;
            }
            out.append(run, p);
            if (!rune) out.append("\\ufffd", 6);
            else if (cp == 0x2028 || cp == 0x2029) out.append(cp == 0x2028 ? "\\u2028" : "\\u2029", 6);
            else escape(cp);
            p += rune ? rune->second : 1;
            run = p;
            p = quotedRunEnd(begin, p, end);
            continue;
        }
        out.append(run, p);
        switch (b) {
            case '"': out.append("\\\"", 2); break;
            case '\\': out.append("\\\\", 2); break;
            case '\n': out.append("\\n", 2); break;
            case '\r': out.append("\\r", 2); break;
            case '\t': out.append("\\t", 2); break;
            case '\b': out.append("\\b", 2); break;
            case '\f': out.append("\\f", 2); break;
            default: escape(b);  // <, >, & and the other control characters
        }
        run = ++p;
        p = quotedRunEnd(begin, p, end);
    }
    out.append(run, end);
    out += '"';
}

// A string literal of text that needs no escape: its bytes between quotes.
char* putPlainQuoted(char* p, std::string_view s) {
    *p++ = '"';
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    p += s.size();
    *p++ = '"';
    return p;
}

// formatFloat's text at p (room for 64 bytes); returns its end.
constexpr std::size_t kFloatRoom = 64;
char* floatChars(char* p, double d) {
    if (!std::isfinite(d)) {
        std::memcpy(p, "null", 4);
        return p + 4;
    }
    // to_chars without a precision gives the shortest form that reads back
    // to the same value; the scientific form has a signed exponent of at
    // least two digits (1e-07, 1e+21).
    const double a = std::fabs(d);
    const bool fixed = a == 0 || (a >= 1e-6 && a < 1e21);
    return std::to_chars(p, p + kFloatRoom, d, fixed ? std::chars_format::fixed : std::chars_format::scientific).ptr;
}

}  // namespace

void appendQuoted(std::string& out, std::string_view s, bool escapeC1) {
    appendQuotedFrom(out, s, quotedRunEnd(s), escapeC1);
}

std::string formatFloat(double d) {
    char buf[kFloatRoom];
    return std::string(buf, floatChars(buf, d));
}

void Writer::integer(int64_t n) {
    put(24, [n](char* p) { return std::to_chars(p, p + 24, n).ptr; });
}
void Writer::unsignedInteger(uint64_t n) {
    put(24, [n](char* p) { return std::to_chars(p, p + 24, n).ptr; });
}
void Writer::number(double d) {
    put(kFloatRoom, [d](char* p) { return floatChars(p, d); });
}

void Writer::string(std::string_view s) {
    const char* const stop = quotedRunEnd(s);
    if (stop != s.data() + s.size()) return appendQuotedFrom(out_, s, stop, escapeC1_);
    put(s.size() + 2, [s](char* p) { return putPlainQuoted(p, s); });
}

void Writer::handOnBlock() {
    if (*sink_) sink_->write(out_.data(), static_cast<std::streamsize>(out_.size()));
    out_.clear();
}

void Writer::finish() {
    if (sink_ == nullptr) return;
    if (*sink_ && !out_.empty()) sink_->write(out_.data(), static_cast<std::streamsize>(out_.size()));
    out_.clear();
}

namespace {

constexpr char kSpaces[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// A line break and n blanks; the blanks are written sixteen at a time, so
// up to 15 bytes past the end may be overwritten.
char* lineBreak(char* p, std::size_t n) {
    *p++ = '\n';
    for (std::size_t k = 0; k < n; k += 16) std::memcpy(p + k, kSpaces, 16);
    return p + n;
}

}  // namespace

std::size_t Writer::separatorRoom() const {
    return 2 + (indent_ != 0 ? static_cast<std::size_t>(depth_ * indent_) + 16 : 0);
}

char* Writer::separate(char* p) {
    if (!first_) *p++ = ',';
    if (indent_ != 0) p = lineBreak(p, static_cast<std::size_t>(depth_ * indent_));
    return p;
}

void Writer::plainKey(std::string_view k) {
    handOn();
    put(separatorRoom() + k.size() + 4, [&](char* p) {
        p = putPlainQuoted(separate(p), k);
        *p++ = ':';
        if (indent_ != 0) *p++ = ' ';
        return p;
    });
    first_ = false;
}

void Writer::plainKeyString(std::string_view k, std::string_view s) {
    if (quotedRunEnd(s) != s.data() + s.size()) {
        plainKey(k);
        return string(s);
    }
    handOn();
    put(separatorRoom() + k.size() + s.size() + 6, [&](char* p) {
        p = putPlainQuoted(separate(p), k);
        *p++ = ':';
        if (indent_ != 0) *p++ = ' ';
        return putPlainQuoted(p, s);
    });
    first_ = false;
}

void Writer::key(std::string_view k) {
    const char* const stop = quotedRunEnd(k);
    if (stop == k.data() + k.size()) return plainKey(k);
    handOn();
    put(separatorRoom(), [&](char* p) { return separate(p); });
    appendQuotedFrom(out_, k, stop, escapeC1_);
    out_.append(indent_ != 0 ? ": " : ":");
    first_ = false;
}

void Writer::element() {
    handOn();
    put(separatorRoom(), [&](char* p) { return separate(p); });
    first_ = false;
}

void Writer::stringElement(std::string_view s) {
    if (quotedRunEnd(s) != s.data() + s.size()) {
        element();
        return string(s);
    }
    handOn();
    put(separatorRoom() + s.size() + 2, [&](char* p) { return putPlainQuoted(separate(p), s); });
    first_ = false;
}

void Writer::stringList(const TextList& list) {
    beginArray();
    const std::string_view all = list.joined();
    if (quotedRunEnd(all) != all.data() + all.size()) {
        for (std::string_view s : list) stringElement(s);
    } else {
        // Steps of at most 256 entries, so that what is held stays about a block.
        const std::size_t room = separatorRoom() + 2;
        for (std::size_t i = 0; i < list.size();) {
            const std::size_t n = std::min<std::size_t>(256, list.size() - i);
            const std::string_view first = list[i], last = list[i + n - 1];
            const auto bytes = static_cast<std::size_t>(last.data() + last.size() - first.data());
            handOn();
            put(n * room + bytes, [&](char* p) {
                for (std::size_t k = i; k < i + n; ++k) {
                    p = putPlainQuoted(separate(p), list[k]);
                    first_ = false;
                }
                return p;
            });
            i += n;
        }
    }
    close(']');
}

void Writer::close(char bracket) {
    --depth_;
    put(separatorRoom() + 1, [&](char* p) {
        if (!first_ && indent_ != 0) p = lineBreak(p, static_cast<std::size_t>(depth_ * indent_));
        *p++ = bracket;
        return p;
    });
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
        case Tree::value_t::number_unsigned: w.unsignedInteger(v.template get<uint64_t>()); break;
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

namespace {

// The JSON value at the reader's cursor, token by token, to w (without w
// only checked): no tree, so duplicate keys and the members' order stay as
// the text has them, and memory does not grow with the text. Texts and
// numbers are written as the writer writes them.
bool indentTokens(detail::Reader& r, Writer* w, Shape* shape = nullptr) {
    std::vector<char> open;  // the closing character of each container the cursor is in
    std::string text;
    std::string scratch;
    Shape unused;
    Shape& count = shape != nullptr ? *shape : unused;
    auto key = [&] {
        std::string_view k;
        if (!r.key(k, scratch)) return false;
        if (w != nullptr) w->key(k);
        ++count.members;
        count.textBytes += k.size();
        return true;
    };
    // Into the next member or element of the innermost container.
    auto next = [&] {
        if (open.back() == '}') return key();
        if (w != nullptr) w->element();
        ++count.elements;
        return true;
    };
    for (;;) {
        // A value.
        ++count.values;
        switch (r.peek()) {
            case '{':
            case '[': {
                const bool object = r.peek() == '{';
                r.expect(object ? '{' : '[');
                ++(object ? count.objects : count.lists);
                if (open.size() >= detail::kMaxTreeDepth) return false;
                if (w != nullptr) object ? w->beginObject() : w->beginArray();
                if (r.expect(object ? '}' : ']')) {
                    if (w != nullptr) object ? w->endObject() : w->endArray();
                    break;
                }
                open.push_back(object ? '}' : ']');
                if (!next()) return false;
                continue;
            }
            case '"':
                if (!r.string(text)) return false;
                if (w != nullptr) w->string(text);
                ++count.texts;
                count.textBytes += text.size();
                break;
            case 't':
            case 'f': {
                bool b = false;
                if (!r.boolean(b)) return false;
                if (w != nullptr) w->boolean(b);
                break;
            }
            case 'n':
                if (!r.null()) return false;
                if (w != nullptr) w->null();
                break;
            default: {
                std::string_view n;
                if (!r.numberText(n)) return false;
                int64_t i = 0;
                uint64_t u = 0;
                const char* end = n.data() + n.size();
                const bool integral = n.find_first_of(".eE") == std::string_view::npos;
                if (integral && std::from_chars(n.data(), end, i).ec == std::errc()) {
                    if (w != nullptr) w->integer(i);
                } else if (integral && n[0] != '-' && std::from_chars(n.data(), end, u).ec == std::errc()) {
                    if (w != nullptr) w->unsignedInteger(u);
                } else {
                    // strtod, as the tree reads numbers: an underflow is a
                    // small number, only an overflow fails.
                    const std::string copy(n);
                    const double d = std::strtod(copy.c_str(), nullptr);
                    if (!std::isfinite(d)) return false;
                    if (w != nullptr) w->number(d);
                }
            }
        }
        // After a value: the next member or element, or the ends of the
        // containers it closes.
        for (;;) {
            if (open.empty()) return true;
            bool ok = true;
            if (r.more(open.back(), ok)) {
                if (!next()) return false;
                break;
            }
            if (!ok) return false;
            if (w != nullptr) open.back() == '}' ? w->endObject() : w->endArray();
            open.pop_back();
        }
    }
}

}  // namespace

namespace detail {

std::optional<util::Error> otherKindThanRecord(std::string_view text, bool strict) {
    Reader r(text);
    const char first = r.peek();
    const char* kind = first == '[' ? "array" : first == '"' ? "string" : first == 't' || first == 'f' ? "boolean"
                     : first == '-' || (first >= '0' && first <= '9') ? "number" : nullptr;
    if (kind == nullptr || !indentTokens(r, nullptr) || (strict && !r.atEnd())) return std::nullopt;
    return util::errorf("json: cannot decode {} into object", kind);
}

}  // namespace detail

std::optional<Shape> shapeOf(std::string_view text) {
    detail::Reader r(text);
    Shape shape;
    if (!indentTokens(r, nullptr, &shape) || !r.atEnd()) return std::nullopt;
    return shape;
}

bool isIndentable(std::string_view text) {
    detail::Reader r(text);
    return indentTokens(r, nullptr) && r.atEnd();
}

void writeIndented(std::string_view text, Writer& w) {
    detail::Reader r(text);
    indentTokens(r, &w);
}

}  // namespace json
