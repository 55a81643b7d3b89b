// The other files a design file names: a schematic's sheets, a project's
// documents. Every reader here is bounded (size, nesting, name length) and
// answers with an error value, never more than the text it was given.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace design {

enum class ReferenceFormat {
    None,                  // names no other file
    KicadSchematic,        // .kicad_sch
    KicadLegacySchematic,  // .sch beginning "EESchema"
    AltiumProject,         // .prjpcb
};

// The format of a file that may name others, told by its name's extension
// (any case) and, for .sch, by its first bytes (head; an Eagle schematic
// names none).
ReferenceFormat referenceFormatOf(std::string_view name, std::string_view head);

// The files that text, in that format, names, as written but with "/"
// separators, each once, in file order; empty for ReferenceFormat::None.
util::Result<std::vector<std::string>> referencesOf(ReferenceFormat format, std::string_view text);

// The path, relative to the folder that from lies in (both relative to
// one folder, "/" or "\" separators), that a reference names: "." and ".."
// resolved, "/" separators. nullopt when it is absolute or climbs above
// that folder.
std::optional<std::string> resolveReference(std::string_view from, std::string_view ref);

}  // namespace design
