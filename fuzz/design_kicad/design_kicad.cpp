// KiCad S-expression files from anyone: the tree reader, the sheet list the
// client follows, a schematic's components and a board's footprints. None
// may crash or run away, and the sheet names that come back are bounded.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "design/kicad_board.h"
#include "design/kicad_schematic.h"
#include "design/sexpr.h"
#include "fuzz_support.h"

using fuzzsupport::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto tree = design::parseSexpr(text);
    if (tree) check(tree->list, "the top value is not a list");

    if (auto sheets = design::kicadSheetFiles(text)) {
        for (const auto& s : *sheets) {
            check(!s.empty() && s.size() <= design::kMaxReferenceBytes, "a sheet name out of bounds", s);
            check(s.find('\0') == std::string::npos, "a sheet name with a NUL byte", s);
        }
    } else if (tree && design::headOf(*tree) == "kicad_sch") {
        // A tree that reads fails only on the names it holds.
        check(sheets.error().text().starts_with("a sheet file name"), "a readable schematic without its sheet list", sheets.error().text());
    }
    (void)design::parseKicadSchematic(text);
    (void)design::parseKicadBoard(text);
    // The same file as a root placing itself under two names: cycles and
    // reuse must end.
    auto designs = design::readKicadSchematics({{"top.kicad_sch", text}, {"sub/top.kicad_sch", text}}, {"top.kicad_pro"});
    check(designs.read.size() + designs.unreadable.size() == 2, "a file neither read nor reported");
    return 0;
}
