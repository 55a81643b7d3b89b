// The entry point's last step, apart so that it can be tested alone.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "cmd/env.h"
#include "util/error.h"

namespace cmd {

// Runs one command line (words after the program name) and returns the
// process exit code; writes the error report to env.err.
int Run(const std::vector<std::string>& words, Env& env);
// Run for the process's one command line: the command tree is left for the
// process's end to take back instead of being freed node by node, which is
// an eighth of the instructions of a local command such as --version.
int RunOnce(const std::vector<std::string>& words, Env& env);

// Writes the report of a failed run (FormatError's text and a line break,
// nothing when the text is empty) to err and returns the exit code: 0 on
// success, the code of an exitCodeError returned as such, else 1.
int finishRun(const util::Status& result, std::ostream& err);

}  // namespace cmd
