// The entry point's last step, apart so that it can be tested alone.
#pragma once

#include <ostream>

#include "util/error.h"

namespace cmd {

// Writes the report of a failed run (FormatError's text and a line break,
// nothing when the text is empty) to err and returns the exit code: 0 on
// success, the code of an exitCodeError returned as such, else 1.
int finishRun(const util::Status& result, std::ostream& err);

}  // namespace cmd
