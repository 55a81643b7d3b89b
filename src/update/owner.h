// Whether a file belongs to an installed Debian package: dpkg lists every
// file a package installed, one path a line, in <info>/<package>.list.
// Only these local lists are read; nothing asks the network or runs dpkg.
#pragma once

#include <optional>
#include <string>

namespace update {

// Where dpkg keeps its package lists.
inline constexpr const char* kPackageInfoDir = "/var/lib/dpkg/info";

// The package that installs the client, whose list is read before the
// others: a system holds thousands of lists, and this one is the answer
// whenever there is one.
inline constexpr const char* kOwnPackage = "trellisfab";

// The package (without an ":arch" qualifier) whose list names path exactly,
// kOwnPackage when its list does; nullopt when none does, or when infoDir
// cannot be read (no dpkg here).
std::optional<std::string> owningPackage(const std::string& path, const std::string& infoDir = kPackageInfoDir);

}  // namespace update
