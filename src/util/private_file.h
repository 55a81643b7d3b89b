// Small files that hold a user's state (credentials, settings): read only
// when they are regular files, replaced whole so that a reader never sees a
// part, created readable by the owner alone.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "util/error.h"

namespace util {

// Creates dir and its missing parents with the given permission (reduced by
// the file-creation mask). Existing folders are left as they are.
Status mkdirAll(const std::string& dir, mode_t perm);

// The whole content of a regular file; a pipe, a device or a folder is
// refused rather than read. openErrno is the errno of a failed open (ENOENT
// for a missing file), else 0. A file longer than maxBytes fails.
Result<std::string> readRegularFile(const std::string& path, int& openErrno,
                                    size_t maxBytes = std::numeric_limits<size_t>::max());

// Replaces the file at dir/name with data so that a reader sees either the
// old or the new content: a temporary file in the same folder, flushed to
// storage, renamed over the old one. The new file is the owner's alone (0600,
// reduced by the file-creation mask), whatever the old one's mode. Ending
// signals wait until the temporary file is renamed or removed, so no stray
// copy is left behind.
Status replaceFile(const std::string& dir, const std::string& name, std::string_view data);

}  // namespace util
