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
// copy is left behind; the temporary file has no name until it is whole
// (where the file system allows), and copies that a killed run left
// (".NAME.XXXXXX") are removed first (removeStaleCopies).
Status replaceFile(const std::string& dir, const std::string& name, std::string_view data);

// Removes the files in dir whose names are prefix followed by a tail that
// tailMatches accepts, that this user owns and that no running process
// holds: every writer of such a file keeps an exclusive lock (flock) on it
// while it exists, so one that can be locked was left by a run that ended
// before renaming or removing it. Failures are ignored (a copy that stays
// is removed by a later run).
void removeUnheldFiles(const std::string& dir, std::string_view prefix, bool (*tailMatches)(std::string_view));
// The copies replaceFile(dir, name, ...) runs left behind.
void removeStaleCopies(const std::string& dir, const std::string& name);

// Refuses a file that others could have written: the file at path, and the
// folders above it, must not be writable by another user (world-writable,
// or group-writable for a group that is not the user's own). A sticky folder
// (such as /tmp) above is accepted when the entry below it belongs to the
// user or to root, as others cannot replace that entry. What does not exist
// is not checked. The error names the path, its mode and the mode to set:
// "refusing to read P: PATH may be written by other users (mode 0777); set
// its mode to 0700".
Status checkNotWritableByOthers(const std::string& path);

}  // namespace util
