// KiCad 5 schematics (.sch, legacy text beginning "EESchema").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace design {

// Whether text is a KiCad 5 schematic (an Eagle one shares the extension).
bool isKicadLegacySchematic(std::string_view text);

// The files that the $Sheet blocks place ("F1 "power.sch" 60"), as
// written, in file order, each once.
util::Result<std::vector<std::string>> kicadLegacySheetFiles(std::string_view text);

}  // namespace design
