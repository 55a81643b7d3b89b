#include "util/display.h"

#include <fmt/format.h>

#include "util/utf8.h"

namespace util {

std::string displayText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        auto rune = decodeRune(text, i);
        if (!rune) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        auto [cp, n] = *rune;
        if (cp == '\t') out += "\\t";
        else if (cp == '\n') out += "\\n";
        else if (cp == '\r') out += "\\r";
        else if (cp < 0x20 || cp == 0x7F) out += fmt::format("\\x{:02x}", cp);
        else if (cp >= 0x80 && cp <= 0x9F) out += fmt::format("\\u{:04x}", cp);
        else out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

}  // namespace util
