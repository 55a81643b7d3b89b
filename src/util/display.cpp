#include "util/display.h"

#include <fmt/format.h>

#include "util/utf8.h"

namespace util {

namespace {

void appendVisible(std::string& out, std::string_view text, bool keepLayout) {
    // Printable ASCII, by far the most common text, needs no decoding.
    size_t plain = 0;
    while (plain < text.size() && text[plain] >= 0x20 && text[plain] < 0x7F) ++plain;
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
