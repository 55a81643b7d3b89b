// Design import: recognises the design tool of uploaded files and turns the
// components that the design readers (src/design/) find in KiCad schematics,
// KiCad boards and CSV BOM tables into BOM lines.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "design/kicad_board.h"
#include "design/kicad_schematic.h"
#include "util/error.h"

namespace devserver {

using design::Component;
using design::NamedText;
using design::parseKicadBoard;
using design::parseKicadSchematic;
using design::readKicadSchematics;
using design::SchematicDesign;
using design::SchematicImport;

// Components with the same value and footprint, references in natural order
// (C2 before C10).
struct ImportedLine {
    std::string value;
    std::string footprint;
    std::string description;  // the first non-empty description of the group
    std::vector<std::string> refs;
    std::vector<std::string> dnpRefs;  // the subset marked do-not-place
};

// An uploaded file handed to the import. data is null when the content was
// not loaded (the importer says which files it wants, see wantsContent).
struct SourceFile {
    std::string name;
    uint64_t size = 0;
    std::shared_ptr<const std::string> data;
};

struct ImportResult {
    std::optional<std::string> tool;  // "KiCad", "CSV", "Eagle", "Altium", "IPC-2581"
    std::vector<ImportedLine> lines;
    std::string error;    // non-empty: the import failed
    std::string summary;  // one line for the status message on success
};

// Files larger than this are not parsed.
inline constexpr uint64_t kMaxParsedFileBytes = 64ull << 20;

// Whether the importer reads this file's content (schematics, boards, CSV
// tables, and .sch/.brd files whose format is told by their first bytes).
bool wantsContent(std::string_view filename);

// The design tool a file belongs to, by extension and, for .sch and .brd,
// by content (KiCad 5 or Eagle); nullopt for anything else.
std::optional<std::string> toolOf(std::string_view filename, const std::string* data);

// The components of a CSV BOM table: a reference column (Reference,
// Designator, ...) and, where present, value, footprint and description.
util::Result<std::vector<Component>> parseCsvBom(std::string_view text);

// Groups components by value and footprint; power symbols (lib ids in the
// "power" library are dropped by the parser) and references starting with
// "#" are left out. Lines come in the natural order of their first
// reference.
std::vector<ImportedLine> groupComponents(const std::vector<Component>& components);

// Natural order of reference designators: letters, then the number.
bool refLess(std::string_view a, std::string_view b);

// The whole import of one revision's files: the schematics when any can be
// read, else the boards, else the BOM tables. Each design (a root schematic
// with its sheets, a board, a table) gives its own lines, one after the
// other.
ImportResult importDesign(const std::vector<SourceFile>& files);

}  // namespace devserver
