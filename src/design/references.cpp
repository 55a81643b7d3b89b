#include "design/references.h"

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

}  // namespace design
