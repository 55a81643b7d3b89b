// The published build the development platform serves to `trellisfab update`:
// below the release base URL <server>/releases/latest, the executable at
// /linux/amd64/trellisfab (and under its checksum name,
// /trellisfab-linux-amd64) and the checksum list at /SHA256SUMS.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "util/error.h"

namespace devserver {

// The name the checksum list gives the Linux x86-64 executable.
inline constexpr const char* kReleaseEntryName = "trellisfab-linux-amd64";

struct Release {
    std::string binary;  // the executable's bytes
    std::string sums;    // "<sha256 hex>  trellisfab-linux-amd64\n"
};

// The executable a release folder holds: dir/linux/amd64/trellisfab (the
// layout scripts/package.sh writes), else dir/trellisfab-linux-amd64, else
// dir/trellisfab.
util::Result<std::string> findReleaseExecutable(const std::string& dir);

// An executable file served as the release. It is read on first use and
// again whenever its size or modification time changes, so that a rebuilt
// client is what the next update gets; each snapshot pairs the bytes with
// their own checksum list. Safe to use from several threads.
class ReleaseFile {
public:
    // Fails when path is not a regular file.
    static util::Result<std::unique_ptr<ReleaseFile>> Open(std::string path);

    const std::string& path() const { return path_; }

    // The executable as it is now, with its checksum list.
    util::Result<std::shared_ptr<const Release>> Current();

private:
    explicit ReleaseFile(std::string path) : path_(std::move(path)) {}

    std::string path_;
    std::mutex mu_;
    std::shared_ptr<const Release> snapshot_;
    int64_t size_ = -1;
    int64_t mtimeNs_ = -1;
};

}  // namespace devserver
