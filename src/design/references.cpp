#include "design/references.h"

#include <cctype>

#include "design/altium_project.h"
#include "design/kicad_legacy.h"
#include "design/kicad_schematic.h"
#include "util/text.h"

namespace design {

ReferenceFormat referenceFormatOf(std::string_view name, std::string_view head) {
    const auto dot = name.find_last_of("./");
    if (dot == std::string_view::npos || name[dot] != '.') return ReferenceFormat::None;
    const std::string ext = util::toLower(name.substr(dot));
    if (ext == ".kicad_sch") return ReferenceFormat::KicadSchematic;
    if (ext == ".sch" && isKicadLegacySchematic(head)) return ReferenceFormat::KicadLegacySchematic;
    if (ext == ".prjpcb") return ReferenceFormat::AltiumProject;
    return ReferenceFormat::None;
}

util::Result<std::vector<std::string>> referencesOf(ReferenceFormat format, std::string_view text) {
    switch (format) {
        case ReferenceFormat::KicadSchematic: return kicadSheetFiles(text);
        case ReferenceFormat::KicadLegacySchematic: return kicadLegacySheetFiles(text);
        case ReferenceFormat::AltiumProject: return altiumProjectDocuments(text);
        case ReferenceFormat::None: break;
    }
    return std::vector<std::string>{};
}

std::optional<std::string> resolveReference(std::string_view from, std::string_view ref) {
    if (ref.starts_with('/') || ref.starts_with('\\') || (ref.size() >= 2 && ref[1] == ':' && std::isalpha(static_cast<unsigned char>(ref[0])))) return std::nullopt;
    std::vector<std::string> parts;
    auto push = [&](std::string_view p) -> bool {
        size_t i = 0;
        while (i <= p.size()) {
            size_t j = p.find_first_of("/\\", i);
            if (j == std::string_view::npos) j = p.size();
            std::string_view part = p.substr(i, j - i);
            if (part == "..") {
                if (parts.empty()) return false;
                parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.emplace_back(part);
            }
            i = j + 1;
        }
        return true;
    };
    const auto slash = from.find_last_of("/\\");
    if (slash != std::string_view::npos && !push(from.substr(0, slash))) return std::nullopt;
    if (!push(ref) || parts.empty()) return std::nullopt;
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

}  // namespace design
