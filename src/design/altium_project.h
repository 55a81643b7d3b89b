// Altium Designer and CircuitMaker project files (.PrjPcb, INI text).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace design {

// The documents a project names: "DocumentPath=" in its [DocumentN]
// sections, in file order, each once, with the Windows separators "\"
// turned into "/". Generated documents ([GeneratedDocumentN], outputs) are
// not the design and are left out.
util::Result<std::vector<std::string>> altiumProjectDocuments(std::string_view text);

}  // namespace design
