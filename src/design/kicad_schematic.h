// KiCad 6 and later schematics (.kicad_sch): the sheets a file places and
// the components a design's sheets hold, as its BOM counts them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace design {

// One placed component as a design lists it.
struct Component {
    std::string ref;
    std::string value;
    std::string footprint;
    std::string description;
    bool dnp = false;
    bool operator==(const Component&) const = default;
};

// Longest file name a design file may give for another file.
inline constexpr size_t kMaxReferenceBytes = 4096;

// The files that a schematic's sheet symbols place, as written (relative
// to the schematic's folder), in file order, each once. The file is named
// by the property "Sheetfile" (KiCad 7 and later), "Sheet file", or else
// the property with id 1, whose name KiCad 6 wrote in the user's language
// ("Fichier de feuille"). A name longer than kMaxReferenceBytes or holding
// a NUL byte is refused.
util::Result<std::vector<std::string>> kicadSheetFiles(std::string_view text);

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
// (projects: the names of the .kicad_pro files, "amp.kicad_pro" for
// "amp.kicad_sch"), or a file that no other file uses as a sheet; two
// projects side by side are two designs, even when one copied the other's
// references. From its root a design is read down through its sheet
// symbols, the symbols of every sheet once per sheet path, each with the
// reference that its instance data gives that path in its project (the
// symbol's own instances, or in older files the root file's
// symbol_instances). A sheet file used twice thus gives each of its parts
// twice, under the references of each use. Power symbols, symbols with
// in_bom no and references starting with "#" are left out; the units of a
// multi-unit symbol count once. A sheet is found by its path relative to
// the file that places it, else by its own name among the files (uploads
// carry own names only). A symbol's reference, value and footprint are its
// properties of those names, else those with id 0, 1 and 2.
SchematicImport readKicadSchematics(const std::vector<NamedText>& files, const std::vector<std::string>& projects = {});

// One schematic file as a design of its own.
util::Result<std::vector<Component>> parseKicadSchematic(std::string_view text);

// The name without folders ("/" or "\") and the name without its last
// extension: a project's name, which its root schematic shares.
std::string baseName(std::string_view path);
std::string stemOf(std::string_view path);

}  // namespace design
