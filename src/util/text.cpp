/*
 * Writes and parses durations, parses integers, quotes text for messages, and compares, splits and
 * trims it. quote and the one-argument trim decode UTF-8 through utf8.h; the rest works on bytes.
 * parseDuration puts its input through quote in error texts, so odd characters show up escaped.
 * The results of split and trim are views into the caller's text, which has to outlive them.
 */
#include "util/text.h"

#include <limits>

#include "util/utf8.h"

namespace util {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Whether a code point is shown as it is. Without the full Unicode tables
// this treats as non-printable the control characters, the separators other
// than the ASCII space, the common format characters, private-use areas and
// noncharacters; everything else counts as printable.
bool isPrintable(int32_t r) {
    if (r < 0x20 || r == 0x7F) return false;
    if (r < 0x7F) return true;
    if (r >= 0x80 && r <= 0xA0) return false;  // C1 controls, no-break space
    if (r == 0xAD || r == 0x61C || r == 0x6DD || r == 0x70F || r == 0x1680 || r == 0x180E) return false;
    if (r >= 0x600 && r <= 0x605) return false;
    if (r >= 0x2000 && r <= 0x200F) return false;  // spaces, zero-width and direction marks
    if (r >= 0x2028 && r <= 0x202F) return false;  // line/paragraph separators, embeddings
    if (r >= 0x205F && r <= 0x206F) return false;
    if (r == 0x3000 || r == 0xFEFF) return false;
    if (r >= 0xD800 && r <= 0xF8FF) return false;  // surrogates, private use
    if (r >= 0xFDD0 && r <= 0xFDEF) return false;
    // The mask drops bit 0 and all bits above 15, so one test catches the last two code points of
    // every plane: 0x1FFFF & 0xFFFE is 0xFFFE.
    if ((r & 0xFFFE) == 0xFFFE) return false;      // U+xFFFE, U+xFFFF
    if (r >= 0xFFF9 && r <= 0xFFFB) return false;
    if (r == 0x110BD || (r >= 0x1D173 && r <= 0x1D17A)) return false;
    if (r >= 0xE0000 && r <= 0xE007F) return false;  // tags
    if (r >= 0xF0000) return false;                  // supplementary private use
    return true;
}

// Writes a fixed number of digits, highest first: 0x85 with 4 digits uses shifts 12, 8, 4 and 0
// and gives 0085.
void appendHex(std::string& out, uint32_t v, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

// The fraction v / 10^prec as ".ddd" without trailing zeros (nothing when
// the fraction is zero); v becomes the integer part.
std::string fraction(uint64_t& v, int prec) {
    std::string digits;
    bool print = false;
    // Digits come off the low end, so each goes in front of the earlier ones. With v = 1500 and
    // prec 3, two zeros are skipped and 5 is kept: the result is ".5" and v ends as 1. Skipped
    // zeros must divide v too, or the integer part would be wrong.
    for (int i = 0; i < prec; ++i) {
        auto digit = static_cast<char>(v % 10);
        print = print || digit != 0;
        if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
        v /= 10;
    }
    return print ? "." + digits : std::string();
}

}  // namespace

std::string quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    for (size_t i = 0; i < s.size();) {
        auto rune = decodeRune(s, i);
        // Only this one byte is escaped and decoding starts again at the next, so a broken
        // sequence does not swallow a good character after it.
        if (!rune) {
            out += "\\x";
            appendHex(out, static_cast<unsigned char>(s[i]), 2);
            i += 1;
            continue;
        }
        auto r = static_cast<int32_t>(rune->first);
        size_t len = rune->second;
        // Quote and backslash are printable, so they must be caught before the default branch,
        // which would copy them unescaped.
        switch (r) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\v': out += "\\v"; break;
            default:
                if (isPrintable(r)) {
                    out.append(s.substr(i, len));
                } else if (r < 0x20 || r == 0x7F) {
                    out += "\\x";
                    appendHex(out, static_cast<uint32_t>(r), 2);
                } else if (r < 0x10000) {
                    out += "\\u";
                    appendHex(out, static_cast<uint32_t>(r), 4);
                } else {
                    out += "\\U";
                    appendHex(out, static_cast<uint32_t>(r), 8);
                }
        }
        i += len;
    }
    out += '"';
    return out;
}

// Below one second a single unit is used; from there on the text is built from the right, seconds
// first, and the sign is put in front last.
std::string formatDuration(std::chrono::nanoseconds d) {
    int64_t n = d.count();
    bool neg = n < 0;
    // Unsigned negation also covers the smallest int64.
    uint64_t u = neg ? uint64_t{0} - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    std::string out;
    if (u < 1'000'000'000ULL) {
        if (u == 0) return "0s";
        const char* unit;
        int prec;
        if (u < 1'000ULL) {
            unit = "ns", prec = 0;
        } else if (u < 1'000'000ULL) {
            unit = "\xC2\xB5s", prec = 3;  // µs
        } else {
            unit = "ms", prec = 6;
        }
        // fraction changes u, so it needs its own statement before u is printed. prec is the
        // number of decimal digits between a nanosecond and the unit, 6 for ms.
        std::string frac = fraction(u, prec);
        out = std::to_string(u) + frac + unit;
    } else {
        // Leaves whole seconds in u: 61250000000 gives ".25" and 61, which become "1.25s" and then
        // "1m1.25s".
        std::string frac = fraction(u, 9);
        out = std::to_string(u % 60) + frac + "s";
        u /= 60;
        if (u > 0) {
            // Lower units are kept even when zero, hence "5m0s". Hours are not split into days:
            // "100h0m0s".
            out = std::to_string(u % 60) + "m" + out;
            u /= 60;
            if (u > 0) out = std::to_string(u) + "h" + out;
        }
    }
    return neg ? "-" + out : out;
}

Result<std::chrono::nanoseconds> parseDuration(std::string_view orig) {
    auto invalid = [&] { return fail("time: invalid duration " + quote(orig)); };
    // 2^63, the magnitude of the smallest int64 and one more than the largest. The sign decides at
    // the end whether exactly this total is allowed.
    constexpr uint64_t kLimit = uint64_t{1} << 63;

    std::string_view s = orig;
    bool neg = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    // Tested after the sign, so "-0" and "+0" pass too; "00" still needs a unit.
    if (s == "0") return std::chrono::nanoseconds(0);
    if (s.empty()) return invalid();

    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    uint64_t total = 0;
    // Each round takes one number with its unit and adds it to total. Units may come in any order
    // and repeat, so "30s1m" is 90 seconds.
    while (!s.empty()) {
        if (!(s[0] == '.' || isDigit(s[0]))) return invalid();

        // Whole part.
        uint64_t v = 0;
        size_t i = 0;
        for (; i < s.size() && isDigit(s[i]); ++i) {
            // Checked before multiplying, so v * 10 + 9 cannot wrap; the test after the step
            // catches a last digit that goes past 2^63.
            if (v > (kLimit - 1) / 10) return invalid();
            v = v * 10 + static_cast<uint64_t>(s[i] - '0');
            if (v > kLimit) return invalid();
        }
        bool pre = i > 0;
        s.remove_prefix(i);

        // Fraction: digits beyond what fits are dropped.
        uint64_t f = 0;
        double scale = 1;
        bool post = false;
        if (!s.empty() && s[0] == '.') {
            s.remove_prefix(1);
            size_t j = 0;
            bool overflow = false;
            for (; j < s.size() && isDigit(s[j]); ++j) {
                // Surplus digits are still consumed, or the unit scan would stop at them and
                // report a missing unit.
                if (overflow) continue;
                if (f > (std::numeric_limits<uint64_t>::max() >> 1) / 10) {
                    overflow = true;
                    continue;
                }
                uint64_t next = f * 10 + static_cast<uint64_t>(s[j] - '0');
                if (next > kLimit) {
                    overflow = true;
                    continue;
                }
                f = next;
                scale *= 10;
            }
            post = j > 0;
            s.remove_prefix(j);
        }
        if (!pre && !post) return invalid();

        // Unit.
        size_t k = 0;
        while (k < s.size() && s[k] != '.' && !isDigit(s[k])) ++k;
        if (k == 0) return fail("time: missing unit in duration " + quote(orig));
        std::string_view unitText = s.substr(0, k);
        s.remove_prefix(k);
        uint64_t unit;
        if (unitText == "ns") unit = 1;
        else if (unitText == "us" || unitText == "\xC2\xB5s" || unitText == "\xCE\xBCs") unit = 1'000;
        else if (unitText == "ms") unit = 1'000'000;
        else if (unitText == "s") unit = 1'000'000'000ULL;
        else if (unitText == "m") unit = 60'000'000'000ULL;
        else if (unitText == "h") unit = 3'600'000'000'000ULL;
        else return fail("time: unknown unit " + quote(unitText) + " in duration " + quote(orig));

        // Dividing the limit avoids an overflow in the product: for h it allows up to 2562047, so
        // "3000000h" stops here.
        if (v > kLimit / unit) return invalid();
        v *= unit;
        if (f > 0) {
            // "1.5h" has f = 5 and scale = 10, so 5 * 360000000000 adds 1800000000000 ns, which is
            // 30 minutes. The cast drops what is below a nanosecond.
            v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
            if (v > kLimit) return invalid();
        }
        total += v;
        if (total > kLimit) return invalid();
    }
    if (neg) return std::chrono::nanoseconds(static_cast<int64_t>(uint64_t{0} - total));
    if (total > kLimit - 1) return invalid();
    return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

std::optional<int64_t> parseInt64(std::string_view s) {
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    const uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<uint64_t>(c - '0');
        // Tells whether v * 10 + digit would pass the limit without computing it. Without a minus
        // sign, digit 7 allows v up to 922337203685477580, digit 8 only up to one less.
        if (v > (limit - digit) / 10) return std::nullopt;
        v = v * 10 + digit;
    }
    return neg ? static_cast<int64_t>(uint64_t{0} - v) : static_cast<int64_t>(v);
}

char toLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string toLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = toLower(c);
    return out;
}

bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (toLower(a[i]) != toLower(b[i])) return false;
    return true;
}

std::string lowerInitial(std::string s) {
    auto isUpper = [](char c) { return c >= 'A' && c <= 'Z'; };
    auto isLetter = [&](char c) { return isUpper(c) || (c >= 'a' && c <= 'z'); };
    if (s.empty() || !isUpper(s[0])) return s;
    // Looks only at the first run of letters: in "Remote I/O error" it ends at the blank, so the
    // later capitals do not count.
    for (size_t i = 1; i < s.size() && isLetter(s[i]); ++i)
        if (isUpper(s[i])) return s;
    s[0] = toLower(s[0]);
    return s;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (size_t start = 0;;) {
        size_t end = s.find(sep, start);
        if (end == std::string_view::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, end - start));
        // This equals s.size() when s ends with sep; find then finds nothing and substr gives the
        // last, empty piece.
        start = end + 1;
    }
}

std::string_view trim(std::string_view s) {
    // begin at s.size() stands for "only white space so far". The loop moves end past each other
    // rune it meets, so inner blanks stay: "  a b  " gives begin 2 and end 5.
    size_t begin = s.size(), end = 0;
    for (size_t i = 0; i < s.size();) {
        auto [r, n] = nextRune(s, i);
        if (!isSpaceRune(r)) {
            if (begin == s.size()) begin = i;
            end = i + n;
        }
        i += n;
    }
    if (begin == s.size()) return {};
    return s.substr(begin, end - begin);
}

std::string_view trim(std::string_view s, std::string_view cutset) {
    s = trimRight(s, cutset);
    while (!s.empty() && cutset.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
    return s;
}

// cutset is a set of bytes, not a suffix: "line \r\n" cut with " \r\n" loses all three at its end.
std::string_view trimRight(std::string_view s, std::string_view cutset) {
    while (!s.empty() && cutset.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
    return s;
}

}  // namespace util
