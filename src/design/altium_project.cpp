#include "design/altium_project.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "design/kicad_schematic.h"
#include "design/lines.h"
#include "util/text.h"

namespace design {

namespace {

constexpr size_t kMaxProjectBytes = 16u << 20;

// [Document1], [document12]: a section of a document of the design.
bool isDocumentSection(std::string_view name) {
    static constexpr std::string_view kPrefix = "document";
    if (name.size() <= kPrefix.size() || util::toLower(name.substr(0, kPrefix.size())) != kPrefix) return false;
    return std::all_of(name.begin() + kPrefix.size(), name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

util::Result<std::vector<std::string>> altiumProjectDocuments(std::string_view text) {
    if (text.size() > kMaxProjectBytes) return util::fail(util::errorf("larger than {} MiB, not read", kMaxProjectBytes >> 20));
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::vector<std::string> out;
    std::set<std::string, std::less<>> seen;
    bool inDocument = false;
    LineReader lines(text);
    std::string_view line;
    size_t number = 0;
    while (lines.next(line, number)) {
        if (line.starts_with('[')) {
            auto close = line.find(']');
            inDocument = close != std::string_view::npos && isDocumentSection(line.substr(1, close - 1));
            continue;
        }
        if (!inDocument) continue;
        auto eq = line.find('=');
        if (eq == std::string_view::npos || util::toLower(util::trim(line.substr(0, eq))) != "documentpath") continue;
        std::string path(util::trim(line.substr(eq + 1)));
        if (path.size() > kMaxReferenceBytes)
            return util::fail(util::errorf("a document path longer than {} bytes on line {}", kMaxReferenceBytes, number));
        if (path.find('\0') != std::string::npos) return util::fail("a document path with a NUL byte");
        std::replace(path.begin(), path.end(), '\\', '/');
        if (!path.empty() && seen.insert(path).second) out.push_back(std::move(path));
    }
    return out;
}

}  // namespace design
