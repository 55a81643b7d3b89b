// Design import: recognises the design tool of uploaded files and reads the
// components of KiCad schematics (.kicad_sch), KiCad boards (.kicad_pcb) and
// CSV BOM tables into BOM lines.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace devserver {

// One placed component as a design lists it.
struct Component {
    std::string ref;
    std::string value;
    std::string footprint;
    std::string description;
    bool dnp = false;
    bool operator==(const Component&) const = default;
};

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

// A file's name and content.
struct NamedText {
    std::string name;
    std::string_view text;
};

// One design: its root file and the components of its sheets.
struct SchematicDesign {
    std::string root;
    std::vector<Component> components;
};

struct SchematicImport {
    std::vector<SchematicDesign> designs;
    std::vector<std::string> read;        // the files the designs read, in the order given
    std::vector<std::string> unreadable;  // "name: why", one per file that could not be parsed
    std::vector<std::string> warnings;    // sheets that could not be followed
};

// The designs of a folder's schematic files, each read as its BOM counts
// it. A design's root is the schematic named after a project file
// (projects: the names of the uploaded .kicad_pro files, "amp.kicad_pro"
// for "amp.kicad_sch"), or a file that no other file uses as a sheet; two
// projects side by side are two designs, even when one copied the other's
// references. From its root a design is read down through its sheet
// symbols, the symbols of every sheet once per sheet path, each with the
// reference that its instance data gives that path in its project (the
// symbol's own instances, or in older files the root file's
// symbol_instances). A sheet file used twice thus gives each of its parts
// twice, under the references of each use. Power symbols, symbols with
// in_bom no and references starting with "#" are left out; the units of a
// multi-unit symbol count once. Sheet files are found by their file name,
// without folders.
SchematicImport importKicadSchematics(const std::vector<NamedText>& files, const std::vector<std::string>& projects = {});

// One schematic file as a design of its own.
util::Result<std::vector<Component>> parseKicadSchematic(std::string_view text);

// The footprints of a board: reference, value, footprint name and, where
// the file has it, description; footprints with the exclude_from_bom (or,
// in old files, virtual) attribute and references starting with "#" are
// left out, the dnp attribute marks do-not-place.
util::Result<std::vector<Component>> parseKicadBoard(std::string_view text);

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
