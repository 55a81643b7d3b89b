#include "design/kicad_legacy.h"

#include <algorithm>
#include <optional>
#include <set>

#include "design/kicad_schematic.h"
#include "design/lines.h"
#include "util/text.h"

namespace design {

namespace {

constexpr size_t kMaxLegacyBytes = 64u << 20;

// The quoted text at the start of s, backslash escapes undone; nullopt
// when s does not start with a closed quote.
std::optional<std::string> quotedAtStart(std::string_view s) {
    if (!s.starts_with('"')) return std::nullopt;
    std::string out;
    for (size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') return out;
        if (c == '\\' && i + 1 < s.size()) c = s[++i];
        out += c;
        if (out.size() > kMaxReferenceBytes) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

bool isKicadLegacySchematic(std::string_view text) { return text.starts_with("EESchema"); }

util::Result<std::vector<std::string>> kicadLegacySheetFiles(std::string_view text) {
    if (text.size() > kMaxLegacyBytes) return util::fail(util::errorf("larger than {} MiB, not read", kMaxLegacyBytes >> 20));
    if (!isKicadLegacySchematic(text)) return util::fail("not a KiCad 5 schematic (no EESchema header)");
    std::vector<std::string> out;
    std::set<std::string, std::less<>> seen;  // a sheet used many times is named once
    bool inSheet = false;
    LineReader lines(text);
    std::string_view line;
    size_t number = 0;
    while (lines.next(line, number)) {
        if (line == "$Sheet") {
            inSheet = true;
        } else if (line == "$EndSheet") {
            inSheet = false;
        } else if (inSheet && line.starts_with("F1 ")) {
            std::string_view rest = util::trim(line.substr(3));
            auto file = quotedAtStart(rest);
            if (!file) {
                if (rest.size() > kMaxReferenceBytes)
                    return util::fail(util::errorf("a sheet file name longer than {} bytes on line {}", kMaxReferenceBytes, number));
                return util::fail(util::errorf("a sheet file name without its closing quote on line {}", number));
            }
            if (file->find('\0') != std::string::npos) return util::fail("a sheet file name with a NUL byte");
            if (!file->empty() && seen.insert(*file).second) out.push_back(std::move(*file));
        }
    }
    return out;
}

}  // namespace design
