// Collection of the electronic-design (EDA) files named by a path argument.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "fileio/file_data.h"
#include "util/error.h"

namespace cmd {

// The buffer of one file's contents and the failure of an operation on a
// path, from the design-file reader.
using fileio::FileData;
using fileio::PathError;

// One local file to upload: its own name (no folder part) and its whole
// contents, read once into memory and sent from this buffer.
struct fileEntry {
    std::string name;
    FileData data;
    // Where it lies below the named folder ("sheets/power.kicad_sch"; the
    // name for a file of the folder itself) and why it is uploaded ("root
    // schematic", "sheet of top.kicad_sch", "document of x.PrjPcb", "board",
    // "project", "other", "named directly").
    std::string path;
    std::string reason;
};

// True when the extension of the last path element (from its last dot,
// compared in lower case) is one of the design-file extensions.
bool isEDAFile(std::string_view name);

// A folder: its EDA files in byte order of their names (hidden entries and
// sub-folders skipped silently, other files reported on err in one
// "Skipped" line), then the files they name (collectDesign, no design
// picked). Anything else: that one file, whatever its extension.
// Operating-system failures come back unchanged ("stat PATH: reason").
util::Result<std::vector<fileEntry>> collectFiles(const std::string& path, std::ostream& err);

// A design file names others (a schematic its sheets, an Altium project its
// documents) to this depth at most.
inline constexpr size_t kMaxReferenceDepth = 32;

// What collectDesign found: the files to upload and the folder's files left
// out (not EDA files, KiCad's autosave, backup and lock files), in name order.
struct Collection {
    std::vector<fileEntry> files;
    std::vector<std::string> skipped;
    std::vector<std::string> otherDesigns;  // files of the designs --design did not pick
};

// collectFiles, reading the design's own structure as well. In a folder the
// files that the collected design files name are followed (paths relative
// to the naming file, recursively, each file once) and uploaded under their
// own name, from sub-folders too ("Including N file(s) from sub-folders:
// ..." on err); a named file that is missing, lies outside the folder (a
// symbolic link included), or shares its own name with another file to
// upload stops the collection, naming the file and the one that names it.
// KiCad's autosave and lock files ("_autosave-*", "~*") are skipped. A
// folder of more than one design (project files, root schematics that no
// other file names) is refused unless design names one of them (the stem
// of its project or root schematic). A single file stays one entry; the
// files it names are listed on err as not uploaded.
util::Result<Collection> collectDesign(const std::string& path, const std::string& design, std::ostream& err);

}  // namespace cmd
