#include "release.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tokens.h"

#include "util/os_error.h"

namespace devserver {

namespace {

util::Result<struct stat> statFile(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts.
    if (::stat(path.c_str(), &st) != 0) return util::fail(util::errorf("{}: {}", path, util::osErrorText(errno)));
    if (!S_ISREG(st.st_mode)) return util::fail(util::errorf("{}: not a regular file", path));
    return st;
}

}  // namespace

util::Result<std::string> findReleaseExecutable(const std::string& dir) {
    for (const char* name : {"linux/amd64/trellisfab", kReleaseEntryName, "trellisfab"}) {
        std::string candidate = dir + "/" + name;
        if (statFile(candidate)) return candidate;
    }
    return util::fail(
        util::errorf("no executable in {} (expected linux/amd64/trellisfab, {} or trellisfab)", dir, kReleaseEntryName));
}

util::Result<std::unique_ptr<ReleaseFile>> ReleaseFile::Open(std::string path) {
    TF_TRY(statFile(path));
    return std::unique_ptr<ReleaseFile>(new ReleaseFile(std::move(path)));
}

util::Result<std::shared_ptr<const Release>> ReleaseFile::Current() {
    std::lock_guard lock(mu_);
    auto st = TF_TRY(statFile(path_));
    int64_t mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    if (snapshot_ && st.st_size == size_ && mtimeNs == mtimeNs_) return snapshot_;

    std::ifstream in(path_, std::ios::binary);
    if (!in) return util::fail(util::errorf("reading {}: {}", path_, util::osErrorText(errno)));
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return util::fail(util::errorf("reading {}: read error", path_));
    auto r = std::make_shared<Release>();
    r->binary = std::move(ss).str();
    r->sums = sha256Hex(r->binary) + "  " + kReleaseEntryName + "\n";
    // A file rewritten while it was read shows another size or time on the
    // next request and is read again then.
    snapshot_ = std::move(r);
    size_ = st.st_size;
    mtimeNs_ = mtimeNs;
    return snapshot_;
}

}  // namespace devserver
