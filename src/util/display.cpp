#include "util/display.h"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "util/utf8.h"

namespace util {

namespace {

void appendVisible(std::string& out, std::string_view text, bool keepLayout) {
    // Printable ASCII, by far the most common text, needs no decoding.
    const size_t plain = plainDisplayPrefix(text);
    out.append(text.substr(0, plain));
    for (size_t i = plain; i < text.size();) {
        auto rune = decodeRune(text, i);
        if (!rune) {
            // Not a character at all: a UTF-8 terminal would show a
            // replacement character, one that reads 8-bit controls takes a
            // byte from 0x80 to 0x9F as a C1 control (0x9B is CSI), and a
            // lone lead byte would swallow what follows it. Shown as its
            // value, the byte stays visible and harmless on every terminal.
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        auto [cp, n] = *rune;
        if (keepLayout && (cp == '\n' || cp == '\t')) out += static_cast<char>(cp);
        else if (cp == '\t') out += "\\t";
        else if (cp == '\n') out += "\\n";
        else if (cp == '\r') out += "\\r";
        else if (cp < 0x20 || cp == 0x7F) out += fmt::format("\\x{:02x}", cp);
        else if (cp >= 0x80 && cp <= 0x9F) out += fmt::format("\\u{:04x}", cp);
        else out.append(text.substr(i, n));
        i += n;
    }
}

}  // namespace

size_t plainDisplayPrefix(std::string_view text) {
    const char* const begin = text.data();
    const char* p = begin;
    const char* const end = begin + text.size();
#if defined(__SSE2__)
    // Sixteen bytes at a time: as signed bytes, the control characters and
    // the non-ASCII bytes are both below 0x20; DEL is the one left.
    auto stops = [](const char* at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)))));
    };
    for (; end - p >= 16; p += 16)
        if (const unsigned m = stops(p)) return static_cast<size_t>(p - begin) + std::countr_zero(m);
    if (p < end && text.size() >= 16) {
        // The last bytes, read with the ones before them.
        const char* const last = end - 16;
        const unsigned m = stops(last) >> (p - last);
        return m != 0 ? static_cast<size_t>(p - begin) + std::countr_zero(m) : text.size();
    }
#endif
    while (p < end && *p >= 0x20 && *p < 0x7F) ++p;
    return static_cast<size_t>(p - begin);
}

std::string displayText(std::string_view text) {
    std::string out;
    appendVisible(out, text, false);
    return out;
}

void appendDisplayText(std::string& out, std::string_view text) { appendVisible(out, text, false); }

std::string displayLines(std::string_view text) {
    std::string out;
    appendVisible(out, text, true);
    return out;
}

std::string compactText(std::string_view text, size_t maxBytes, std::string_view whenEmpty) {
    std::string out;
    bool pendingBlank = false;
    for (size_t i = 0; i < text.size();) {
        auto [r, n] = nextRune(text, i);
        if (isSpaceRune(r)) {
            pendingBlank = !out.empty();
        } else {
            if (pendingBlank) out += ' ';
            pendingBlank = false;
            out.append(text.substr(i, n));
        }
        i += n;
    }
    if (out.empty()) return std::string(whenEmpty);
    if (out.size() <= maxBytes) return out;
    // A character cut in two would be shown as invalid bytes.
    out.resize(wholePrefixBytes(out, maxBytes));
    return out + "...";
}

}  // namespace util
