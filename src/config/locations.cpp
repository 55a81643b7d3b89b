#include "config/locations.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "util/text.h"

namespace config {

namespace {

// Lexical clean of a slash-separated path: no doubled or trailing
// separators, "." elements removed, ".." resolved against the element before
// it (or dropped at the root). The empty path cleans to ".".
std::string cleanPath(std::string_view p) {
    if (p.empty()) return ".";
    const bool rooted = p.front() == '/';
    std::vector<std::string_view> parts;
    for (std::string_view el : util::split(p, '/')) {
        if (el.empty() || el == ".") continue;
        if (el == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(el);
            }
            continue;
        }
        parts.push_back(el);
    }
    std::string out = rooted ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) out += '/';
        out += parts[k];
    }
    if (out.empty()) return ".";
    return out;
}

// Joins the non-empty elements with "/" and cleans the result; all empty
// gives the empty text.
std::string joinPath(std::initializer_list<std::string_view> elems) {
    std::string joined;
    bool any = false;
    for (auto e : elems) {
        if (e.empty()) continue;
        if (any) joined += '/';
        joined += e;
        any = true;
    }
    if (!any) return "";
    return cleanPath(joined);
}

// home when given, else the password database entry of the current user,
// else "".
std::string homeDir(const std::string& home) {
    if (!home.empty()) return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* res = nullptr;
    while (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &res) == ERANGE && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    if (res != nullptr && res->pw_dir != nullptr) return res->pw_dir;
    return "";
}

}  // namespace

util::Result<std::string> ConfigDir(const std::string& xdgConfigHome, const std::string& home) {
    std::string dir = xdgConfigHome;
    if (dir.empty()) dir = joinPath({homeDir(home), ".config"});
    std::string folder = joinPath({dir, "trellisfab"});
    if (!folder.starts_with('/'))
        return util::fail(util::errorf("the configuration folder {} is relative to the working folder: "
                                       "set HOME or XDG_CONFIG_HOME to an absolute path",
                                       util::quote(folder)));
    return folder;
}

std::string DefaultAPIURL() { return TRELLISFAB_DEFAULT_API_URL; }
std::string DefaultLoginURL() { return TRELLISFAB_DEFAULT_LOGIN_URL; }
std::string ReleaseURL() { return TRELLISFAB_RELEASE_URL; }

}  // namespace config
