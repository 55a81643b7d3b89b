#include "cmd/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "util/display.h"
#include "util/text.h"

namespace cmd {

namespace {

constexpr std::array<std::string_view, 15> edaExtensions = {
    ".kicad_pro", ".kicad_pcb", ".kicad_sch", ".kicad_mod", ".kicad_sym", ".kicad_wks", ".brd",  ".sch",
    ".pcbdoc",    ".schdoc",    ".prjpcb",    ".pcblib",    ".schlib",    ".cvg",       ".csv",
};

struct DirGuard {
    DIR* d;
    ~DirGuard() {
        if (d != nullptr) ::closedir(d);
    }
};

std::string joinPath(const std::string& dir, const std::string& name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// The last element of a path, trailing slashes ignored.
std::string baseName(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    std::string_view p(path.data(), end);
    size_t slash = p.rfind('/');
    if (slash == std::string_view::npos || p == "/") return std::string(p);
    return std::string(p.substr(slash + 1));
}

struct DirEntry {
    std::string name;
    bool isDir = false;
};

util::Result<std::vector<DirEntry>> readDirSorted(const std::string& path) {
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) return util::fail(fileio::makePathError("open", path, errno));
    DirGuard guard{d};
    int dfd = ::dirfd(d);

    std::vector<DirEntry> entries;
    for (;;) {
        errno = 0;
        struct dirent* de = ::readdir(d);
        if (de == nullptr) {
            if (errno != 0) return util::fail(fileio::makePathError("readdirent", path, errno));
            break;
        }
        std::string_view name = de->d_name;
        if (name == "." || name == "..") continue;
        DirEntry e{std::string(name), false};
        if (de->d_type == DT_UNKNOWN) {
            // The entry's own type, never the target of a link.
            struct stat st {};
            if (::fstatat(dfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) e.isDir = S_ISDIR(st.st_mode);
        } else {
            e.isDir = de->d_type == DT_DIR;
        }
        entries.push_back(std::move(e));
    }
    // std::string compares as unsigned bytes.
    std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return entries;
}

}  // namespace

bool isEDAFile(std::string_view name) {
    std::string ext;
    for (size_t i = name.size(); i > 0; --i) {
        char ch = name[i - 1];
        if (ch == '/') break;
        if (ch == '.') {
            ext = name.substr(i - 1);
            break;
        }
    }
    if (ext.empty()) return false;
    return std::find(edaExtensions.begin(), edaExtensions.end(), util::toLower(ext)) != edaExtensions.end();
}

util::Result<std::vector<fileEntry>> collectFiles(const std::string& path, std::ostream& err) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return util::fail(fileio::makePathError("stat", path, errno));

    std::vector<fileEntry> files;
    if (!S_ISDIR(st.st_mode)) {
        // Named by the user: read whatever it is (a pipe from the shell,
        // /dev/stdin, /dev/null), as any command reading a named file would.
        auto data = fileio::readWholeFile(path, fileio::FileKinds::Any);
        if (!data) return util::fail(data.error());
        files.push_back(fileEntry{baseName(path), std::move(*data)});
        return files;
    }

    auto entries = readDirSorted(path);
    if (!entries) return util::fail(entries.error());

    std::vector<std::string> skipped;
    for (const auto& e : *entries) {
        if (e.isDir || e.name.starts_with('.')) continue;
        if (!isEDAFile(e.name)) {
            skipped.push_back(e.name);
            continue;
        }
        auto data = fileio::readWholeFile(joinPath(path, e.name));
        if (!data) return util::fail(data.error());
        files.push_back(fileEntry{e.name, std::move(*data)});
    }
    if (!skipped.empty()) {
        // A cloned folder chooses its file names: control characters in
        // them are shown, not sent to the terminal.
        std::string names;
        for (const auto& n : skipped) {
            if (!names.empty()) names += ", ";
            util::appendDisplayText(names, n);
        }
        err << fmt::format("Skipped {} non-EDA file(s): {}\n\n", skipped.size(), names);
    }
    return files;
}

}  // namespace cmd
