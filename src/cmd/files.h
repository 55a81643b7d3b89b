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
};

// True when the extension of the last path element (from its last dot,
// compared in lower case) is one of the design-file extensions.
bool isEDAFile(std::string_view name);

// A folder: its EDA files in byte order of their names (hidden entries and
// sub-folders skipped silently, other files reported on err in one
// "Skipped" line). Anything else: that one file, whatever its extension.
// Operating-system failures come back unchanged ("stat PATH: reason").
util::Result<std::vector<fileEntry>> collectFiles(const std::string& path, std::ostream& err);

}  // namespace cmd
