#include "release.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tokens.h"

namespace devserver {

util::Result<Release> loadRelease(const std::string& dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::string path;
    for (const char* name : {kReleaseEntryName, "trellisfab"}) {
        std::string candidate = dir + "/" + name;
        if (fs::is_regular_file(candidate, ec)) {
            path = candidate;
            break;
        }
    }
    if (path.empty()) return util::fail(util::errorf("no executable in {} (expected {} or trellisfab)", dir, kReleaseEntryName));
    std::ifstream in(path, std::ios::binary);
    if (!in) return util::fail(util::errorf("reading {}: {}", path, std::strerror(errno)));
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return util::fail(util::errorf("reading {}: read error", path));
    Release r;
    r.binary = ss.str();
    r.sums = sha256Hex(r.binary) + "  " + kReleaseEntryName + "\n";
    return r;
}

}  // namespace devserver
