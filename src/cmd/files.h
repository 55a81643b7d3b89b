// Collection of the electronic-design (EDA) files named by a path argument.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace cmd {

// One local file to upload: its own name (no folder part) and its whole
// contents, read once into memory and sent from this buffer.
struct fileEntry {
    std::string name;
    std::string data;
};

// True when the extension of the last path element (from its last dot,
// compared in lower case) is one of the design-file extensions.
bool isEDAFile(std::string_view name);

// A folder: its EDA files in byte order of their names (hidden entries and
// sub-folders skipped silently, other files reported on err in one
// "Skipped" line). Anything else: that one file, whatever its extension.
// Operating-system failures come back unchanged ("stat PATH: reason").
util::Result<std::vector<fileEntry>> collectFiles(const std::string& path, std::ostream& err);

// An operating-system failure on a path: "OP PATH: reason", the reason in
// lower case ("no such file or directory").
class pathError : public util::ErrorNode {
public:
    pathError(std::string op, std::string path, int err) : Op(std::move(op)), Path(std::move(path)), Errno(err) {}
    std::string text() const override;

    std::string Op;
    std::string Path;
    int Errno;
};

}  // namespace cmd
