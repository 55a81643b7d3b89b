// KiCad boards (.kicad_pcb): the footprints placed on them.
#pragma once

#include <string_view>
#include <vector>

#include "design/kicad_schematic.h"
#include "util/error.h"

namespace design {

// The footprints of a board: reference, value, footprint name and, where
// the file has it, description; footprints with the exclude_from_bom (or,
// in old files, virtual) attribute and references starting with "#" are
// left out, the dnp attribute marks do-not-place.
util::Result<std::vector<Component>> parseKicadBoard(std::string_view text);

}  // namespace design
