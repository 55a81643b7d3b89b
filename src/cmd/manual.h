// The manual pages of trellisfab: what they say about the program as a whole
// (exit codes, environment, files), and the hidden `__manpages` command that
// the build runs to write one page per command of the tree.
#pragma once

#include <string>

#include "cli/command.h"
#include "cli/manpage.h"

namespace cmd {

// The sections every page shares; date is the pages' .TH date (may be empty).
cli::ManualInfo manualInfo(std::string date);

// Adds `__manpages <dir> [date]`: writes <dir>/<page>.1 for the root and every
// visible command of the tree it is added to.
void addManual(cli::Command& root);

}  // namespace cmd
