// Self-update: download the latest published build, check it against the
// release's checksum list, and rename it over the installed executable in
// one step. The installed file is never opened for writing: until the final
// rename it stays exactly as it was, whatever happens to this process.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "update/owner.h"
#include "util/cert_env.h"
#include "util/error.h"

namespace update {

// The build's target, fixed when the program is built.
inline constexpr const char* kTargetOS = "linux";
inline constexpr const char* kTargetArch = "amd64";

// The checksum list is small; anything larger is refused rather than read.
inline constexpr std::size_t kMaxChecksumListBytes = 1 << 20;
// Far above any real build: a release location that sends more (an endless
// or compressed body) is stopped there rather than filling the disk.
inline constexpr std::size_t kMaxBuildBytes = std::size_t{512} << 20;

inline constexpr const char* kPackagedMessage =
    "trellisfab was installed by the system package manager; update it with apt (or your package manager) instead";

// releaseBaseURL + "/linux/amd64/trellisfab" and releaseBaseURL + "/SHA256SUMS".
std::string executableURL(const std::string& releaseBaseURL);
std::string checksumListURL(const std::string& releaseBaseURL);

// The first white-space-separated field of the first line of list that
// contains "trellisfab-<os>-<arch>" anywhere; "" when no line does.
std::string findChecksum(std::string_view list, std::string_view os, std::string_view arch);

// The running executable's path as the kernel reports it (/proc/self/exe).
// Error: "could not determine executable path: %w".
util::Result<std::string> executablePath();

// Replaces the executable at exePath (links in it are resolved first, so a
// link's target is replaced and the link kept) with the build served below
// releaseBaseURL, after checking it against the release's SHA256SUMS.
// Progress lines go to err:
//   "Downloading trellisfab for linux/amd64...\n"
//   "Checksum verified.\n"
//   "Updated trellisfab at <resolved path>\n"
// Every failure is returned with its message; the installed file is then
// untouched and the temporary download removed. While the temporary file
// exists, SIGHUP, SIGINT, SIGQUIT and SIGTERM remove it before the process
// ends. Not for concurrent use from several threads of one process.
// An executable that an installed package owns (by the lists in
// packageInfoDir) is refused before anything is downloaded or written, with
// kPackagedMessage: replacing it would leave the package database wrong.
// The downloads verify TLS peers as http::setTrustStore says for certs.
util::Status installLatest(const std::string& releaseBaseURL, const std::string& exePath, std::ostream& err,
                           const std::string& packageInfoDir = kPackageInfoDir,
                           const util::CertificateEnvironment& certs = {});

}  // namespace update
