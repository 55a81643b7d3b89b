// The check that a download is a program this machine can run, made before
// it replaces the installed one: a release location serving an empty file,
// an HTML page or another architecture's build (with a checksum list that
// matches it) would otherwise leave nothing that starts.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace update {

// "" when bytes begin with the ELF header of an executable (a program or a
// position-independent one) for the machine this build runs on: 64-bit,
// little-endian, the current ELF version, this processor. Otherwise the
// reason, such as "the file is empty" or "it is built for another
// processor (ELF machine 183)".
std::string notAnExecutableReason(std::string_view bytes);

// Reads the head of the file at path and refuses it when it is no such
// executable: "the download is not an executable for linux/amd64: REASON".
util::Status checkExecutable(const std::string& path);

}  // namespace update
