// The published build the development platform serves to `trellisfab update`.
#pragma once

#include <string>

#include "util/error.h"

namespace devserver {

// The name the checksum list gives the Linux x86-64 executable.
inline constexpr const char* kReleaseEntryName = "trellisfab-linux-amd64";

struct Release {
    std::string binary;  // the executable's bytes
    std::string sums;    // "<sha256 hex>  trellisfab-linux-amd64\n"
};

// Reads the executable from dir ("trellisfab-linux-amd64", else
// "trellisfab") and computes its checksum list.
util::Result<Release> loadRelease(const std::string& dir);

}  // namespace devserver
