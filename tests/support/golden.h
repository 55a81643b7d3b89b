// Golden files: texts kept under tests/golden/ and reviewed as diffs. A test
// compares what the program produces with them; scripts/update-golden.sh
// runs the same tests in write mode to rewrite them.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace testsupport {

// True when the run should rewrite the golden files instead of comparing
// (TRELLISFAB_UPDATE_GOLDEN=1, set by scripts/update-golden.sh).
bool writingGolden();

// Compares each text (file name in dir -> content) with its file, and the
// folder's files with the texts (a file no text names is stale). Returns a
// readable report of every difference, empty when all match. In write mode
// it makes the folder hold exactly these texts and returns empty.
std::string compareGolden(const std::string& dir, const std::map<std::string, std::string>& texts);

// A line diff: "-" for a line only in want, "+" for one only in got, two
// unchanged lines of context around each change.
std::string lineDiff(std::string_view want, std::string_view got);

}  // namespace testsupport
