// Manual pages (roff, man(7) macros) generated from the command tree: one
// page for the root and one for every visible command below it, built from
// the same use lines, help texts, examples and flags that --help prints.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cli/command.h"

namespace cli {

// A term and what it means: an exit code, an environment variable, a file.
using ManEntry = std::pair<std::string, std::string>;

// What the tree does not hold: the sections that describe the program as a
// whole, shown on every page.
struct ManualInfo {
    std::string source;  // the .TH footer, "trellisfab 0.9.0"
    std::string date;    // the .TH date, "2026-01-31"; may be empty
    // The exit codes of a command (the root included).
    std::function<std::vector<ManEntry>(const Command&)> exitStatus;
    // What a command's page says after its help text in DESCRIPTION (laid
    // out as help text is); empty for nothing more.
    std::function<std::string(const Command&)> details;
    std::vector<ManEntry> environment;
    std::vector<ManEntry> files;
};

struct ManPage {
    std::string name;  // "trellisfab-project-create": the file is name + ".1"
    std::string text;
};

// The page name of a command: its path with blanks turned into hyphens.
std::string manPageName(const Command& c);

// Pages for root and every visible command below it, root first, then in
// the order of a depth-first walk with children sorted by name.
std::vector<ManPage> manPages(const Command& root, const ManualInfo& info);

}  // namespace cli
