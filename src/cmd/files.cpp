#include "cmd/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "design/kicad_schematic.h"
#include "design/references.h"
#include "util/display.h"
#include "util/text.h"

namespace cmd {

namespace {

// Entries must be lower case and keep their dot, because isEDAFile lowers only the name it is
// given.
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
    // "a/b//" shrinks to "a/b" and yields "b"; stopping at one character keeps "/" as itself.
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
    // Scans backwards, so "design.tar.brd" gives ".brd", while "a.brd/notes" stops at the slash
    // with no extension.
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
    auto got = collectDesign(path, "", err);
    if (!got) return util::fail(got.error());
    return std::move(got->files);
}

namespace {

// KiCad's own scratch files beside a design: "_autosave-board.kicad_sch"
// (written while the editor runs, left after a crash), "~board.kicad_sch.lck"
// (the lock of an open file) and whatever else it starts with "~".
bool isKicadScratch(std::string_view name) { return name.starts_with("_autosave-") || name.starts_with("~"); }

std::string extensionOf(std::string_view name) {
    const auto dot = name.find_last_of("./");
    if (dot == std::string_view::npos || name[dot] != '.') return {};
    return util::toLower(name.substr(dot));
}

std::string joinNames(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) {
        if (!out.empty()) out += ", ";
        util::appendDisplayText(out, n);
    }
    return out;
}

// One file of the design as the collection met it.
struct Node {
    std::string path;  // below the folder, "/" separators
    FileData data;
    design::ReferenceFormat format = design::ReferenceFormat::None;
    bool readable = false;      // its references were read
    std::vector<size_t> names;  // the nodes it names
    std::optional<size_t> namedBy;
};

class DesignCollector {
public:
    DesignCollector(std::string root, std::ostream& err) : root_(std::move(root)), err_(err) {}

    void addTopLevel(std::string name, FileData data) {
        nodes_.push_back(Node{name, std::move(data)});
        index_.emplace(std::move(name), nodes_.size() - 1);
    }

    // Follows the references of every file collected so far.
    util::Status follow() {
        const size_t top = nodes_.size();
        for (size_t i = 0; i < top; ++i)
            if (auto st = readReferences(i, 0); !st) return st;
        return {};
    }

    util::Result<Collection> finish(const std::string& design, std::vector<std::string> skipped);

private:
    std::string shown(std::string_view p) const { return util::displayText(p); }

    util::Status readReferences(size_t i, size_t depth) {
        if (visited_.count(i)) return {};
        visited_.insert(i);
        Node& n = nodes_[i];
        n.format = design::referenceFormatOf(n.path, n.data.view().substr(0, 64));
        if (n.format == design::ReferenceFormat::None) return {};
        auto refs = design::referencesOf(n.format, n.data.view());
        if (auto st = n.data.unchanged(); !st) return st;  // zeros read in place of a cut file's end
        if (!refs) {
            // A file that is not what its name says is the platform's to
            // report; one that is but cannot be read may hide sheets.
            const bool looksLikeIt = n.format != design::ReferenceFormat::KicadSchematic ||
                                     util::trim(n.data.view().substr(0, 64)).starts_with("(kicad_sch");
            if (looksLikeIt)
                warnings_.push_back(fmt::format("Warning: the files that {} names could not be read: {}\n", shown(n.path),
                                                util::displayText(refs.error().text())));
            return {};
        }
        nodes_[i].readable = true;
        std::set<size_t> named;  // what nodes_[i].names holds, to look up
        for (const auto& ref : *refs) {
            const std::string namer = nodes_[i].path;
            // Nothing the platform takes (an output job, a harness): never
            // uploaded, so where it lies does not matter.
            if (!isEDAFile(ref)) continue;
            auto resolved = design::resolveReference(namer, ref);
            if (!resolved)
                return util::fail(util::errorf("{}, named by {}, lies outside {}", shown(ref), shown(namer), shown(root_)));
            // Altium runs on Windows, whose file names ignore case: a project
            // copied from there names "Sheets\\Power.SchDoc" for sheets/power.SchDoc.
            if (nodes_[i].format == design::ReferenceFormat::AltiumProject) *resolved = matchCase(*resolved);
            size_t target;
            if (auto it = index_.find(*resolved); it != index_.end()) {
                target = it->second;
            } else {
                if (depth + 1 > kMaxReferenceDepth)
                    return util::fail(util::errorf("{}, named by {}: files name each other more than {} levels deep", shown(*resolved),
                                                   shown(namer), kMaxReferenceDepth));
                auto data = readInside(*resolved, namer);
                if (!data) return util::fail(data.error());
                nodes_.push_back(Node{*resolved, std::move(*data)});
                target = nodes_.size() - 1;
                index_.emplace(*resolved, target);
            }
            if (target == i) continue;
            auto& names = nodes_[i].names;
            if (named.insert(target).second) names.push_back(target);
            if (!nodes_[target].namedBy) nodes_[target].namedBy = i;
            if (auto st = readReferences(target, depth + 1); !st) return st;
        }
        return {};
    }

    // The path as the folder spells it where only the case differs (the
    // exact spelling when there is one, else the first in byte order);
    // otherwise rel unchanged.
    std::string matchCase(const std::string& rel) const {
        if (index_.count(rel)) return rel;
        for (const auto& [known, _] : index_)
            if (util::toLower(known) == util::toLower(rel)) return known;
        std::string at;  // the part matched so far
        size_t i = 0;
        while (i <= rel.size()) {
            size_t j = rel.find('/', i);
            if (j == std::string::npos) j = rel.size();
            const std::string part = rel.substr(i, j - i);
            std::string found;
            auto entries = readDirSorted(at.empty() ? root_ : joinPath(root_, at));
            if (!entries) return rel;
            for (const auto& e : *entries) {
                if (util::toLower(e.name) != util::toLower(part)) continue;
                if (e.name == part || found.empty()) found = e.name;
                if (e.name == part) break;
            }
            if (found.empty()) return rel;
            at += (at.empty() ? "" : "/") + found;
            i = j + 1;
        }
        return at;
    }

    // A file below the folder, read only when it really lies there: a
    // symbolic link on the way must not lead out of it.
    util::Result<FileData> readInside(const std::string& rel, const std::string& namer) {
        if (rootReal_.empty()) {
            char* r = ::realpath(root_.c_str(), nullptr);
            if (r == nullptr) return util::fail(fileio::makePathError("realpath", root_, errno));
            rootReal_ = r;
            std::free(r);
        }
        const std::string full = joinPath(root_, rel);
        char* r = ::realpath(full.c_str(), nullptr);
        if (r == nullptr) {
            if (errno == ENOENT || errno == ENOTDIR)
                return util::fail(util::errorf("{}, named by {}, does not exist", shown(rel), shown(namer)));
            return util::fail(fileio::makePathError("realpath", full, errno));
        }
        const std::string real = r;
        std::free(r);
        const std::string prefix = rootReal_ == "/" ? "/" : rootReal_ + "/";
        if (!real.starts_with(prefix))
            return util::fail(util::errorf("{}, named by {}, leads outside {} through a symbolic link", shown(rel), shown(namer), shown(root_)));
        auto data = fileio::readWholeFile(full);
        if (!data) return util::fail(util::wrap(fmt::format("{}, named by {}", shown(rel), shown(namer)), data.error()));
        return data;
    }

    std::string reasonOf(size_t i, const std::set<size_t>& roots, const std::vector<bool>& selected) const {
        const Node& n = nodes_[i];
        const std::string ext = extensionOf(n.path);
        if (ext == ".kicad_pro" || ext == ".prjpcb") return "project";
        if (roots.count(i)) return "root schematic";
        if (n.namedBy) {
            // A sheet two designs share is in as a sheet of the one picked.
            size_t namer = *n.namedBy;
            for (size_t j = 0; !selected[namer] && j < nodes_.size(); ++j) {
                const auto& names = nodes_[j].names;
                if (selected[j] && std::find(names.begin(), names.end(), i) != names.end()) namer = j;
            }
            const Node& by = nodes_[namer];
            return fmt::format("{} of {}", by.format == design::ReferenceFormat::AltiumProject ? "document" : "sheet", by.path);
        }
        if (ext == ".kicad_pcb" || ext == ".brd" || ext == ".pcbdoc") return "board";
        return "other";
    }

    std::string root_;
    std::string rootReal_;
    std::ostream& err_;
    std::vector<Node> nodes_;
    std::map<std::string, size_t> index_;
    std::set<size_t> visited_;
    std::vector<std::string> warnings_;
};

util::Result<Collection> DesignCollector::finish(const std::string& design, std::vector<std::string> skipped) {
    // The designs: project files, and root schematics (read, named by no
    // other file) of no project.
    std::map<std::string, std::vector<size_t>> designs;  // stem -> the files that start it
    std::set<size_t> roots;
    for (size_t i = 0; i < nodes_.size(); ++i) {
        const Node& n = nodes_[i];
        if (n.path.find('/') != std::string::npos) continue;
        const std::string ext = extensionOf(n.path);
        if (ext == ".kicad_pro" || ext == ".prjpcb") designs[design::stemOf(n.path)].push_back(i);
    }
    for (size_t i = 0; i < nodes_.size(); ++i) {
        const Node& n = nodes_[i];
        const bool schematic = n.format == design::ReferenceFormat::KicadSchematic || n.format == design::ReferenceFormat::KicadLegacySchematic;
        if (!schematic || !n.readable || n.path.find('/') != std::string::npos) continue;
        // A project's root schematic, even where a sheet names it back.
        if (n.namedBy && !designs.count(design::stemOf(n.path))) continue;
        roots.insert(i);
        designs[design::stemOf(n.path)].push_back(i);
    }
    // A design claims its starting files, its board and what they name.
    auto claims = [&](const std::string& stem) {
        std::set<size_t> out;
        std::vector<size_t> todo = designs[stem];
        for (const char* ext : {".kicad_pcb", ".brd", ".pcbdoc"}) {
            for (size_t i = 0; i < nodes_.size(); ++i)
                if (util::toLower(nodes_[i].path) == util::toLower(stem + ext)) todo.push_back(i);
        }
        while (!todo.empty()) {
            size_t i = todo.back();
            todo.pop_back();
            if (!out.insert(i).second) continue;
            for (size_t j : nodes_[i].names) todo.push_back(j);
        }
        return out;
    };

    std::vector<bool> selected(nodes_.size(), true);
    Collection result;
    if (designs.size() > 1 || !design.empty()) {
        std::vector<std::string> names;
        for (const auto& [stem, _] : designs) names.push_back(stem);
        if (design.empty())
            return util::fail(util::errorf("{} holds {} designs ({}): upload one at a time with --design NAME", shown(root_), names.size(),
                                           joinNames(names)));
        if (!designs.count(design))
            return util::fail(util::errorf("no design {} in {} (designs: {})", shown(design), shown(root_),
                                           names.empty() ? std::string("none") : joinNames(names)));
        const std::set<size_t> mine = claims(design);
        for (const auto& name : names) {
            if (name == design) continue;
            for (size_t i : claims(name))
                if (!mine.count(i)) selected[i] = false;
        }
    }

    // The folder's own files in name order, then those of sub-folders.
    std::vector<size_t> order;
    for (size_t i = 0; i < nodes_.size(); ++i)
        if (nodes_[i].path.find('/') == std::string::npos) order.push_back(i);
    std::vector<size_t> below;
    for (size_t i = 0; i < nodes_.size(); ++i)
        if (nodes_[i].path.find('/') != std::string::npos) below.push_back(i);
    std::sort(below.begin(), below.end(), [&](size_t a, size_t b) { return nodes_[a].path < nodes_[b].path; });
    order.insert(order.end(), below.begin(), below.end());

    std::map<std::string, size_t> byOwnName;
    std::vector<std::string> included;
    for (size_t i : order) {
        if (!selected[i]) {
            result.otherDesigns.push_back(nodes_[i].path);
            continue;
        }
        const std::string own = design::baseName(nodes_[i].path);
        if (auto [it, fresh] = byOwnName.emplace(own, i); !fresh)
            return util::fail(util::errorf("{} and {} have the same name {}: the platform could not tell them apart",
                                           shown(nodes_[it->second].path), shown(nodes_[i].path), shown(own)));
        if (nodes_[i].path.find('/') != std::string::npos) included.push_back(nodes_[i].path);
    }
    for (size_t i : order) {
        if (!selected[i]) continue;
        std::string reason = reasonOf(i, roots, selected);
        result.files.push_back(fileEntry{design::baseName(nodes_[i].path), std::move(nodes_[i].data), nodes_[i].path, std::move(reason)});
    }

    for (const auto& w : warnings_) err_ << w;
    if (!included.empty())
        err_ << fmt::format("Including {} file(s) from sub-folders: {}\n", included.size(), joinNames(included));
    if (!result.otherDesigns.empty())
        err_ << fmt::format("Leaving out {} file(s) of other designs: {}\n", result.otherDesigns.size(), joinNames(result.otherDesigns));
    if (!skipped.empty()) {
        // A cloned folder chooses its file names: control characters in
        // them are shown, not sent to the terminal.
        err_ << fmt::format("Skipped {} non-EDA file(s): {}\n\n", skipped.size(), joinNames(skipped));
    }
    result.skipped = std::move(skipped);
    return result;
}

}  // namespace

util::Result<Collection> collectDesign(const std::string& path, const std::string& design, std::ostream& err) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return util::fail(fileio::makePathError("stat", path, errno));

    Collection result;
    if (!S_ISDIR(st.st_mode)) {
        if (!design.empty())
            return util::fail(util::errorf("--design picks one design of a folder; {} is a file", util::displayText(path)));
        // Named by the user: read whatever it is (a pipe from the shell,
        // /dev/stdin, /dev/null), as any command reading a named file would.
        auto data = fileio::readWholeFile(path, fileio::FileKinds::Any);
        if (!data) return util::fail(data.error());
        const std::string name = baseName(path);
        const auto format = design::referenceFormatOf(name, data->view().substr(0, 64));
        if (auto refs = design::referencesOf(format, data->view()); refs && !refs->empty()) {
            std::vector<std::string> named;
            for (const auto& r : *refs)
                if (isEDAFile(r)) named.push_back(r);
            if (!named.empty())
                err << fmt::format("Not uploading the {} file(s) that {} names: {} (name its folder to upload them too)\n", named.size(),
                                   util::displayText(name), joinNames(named));
        }
        result.files.push_back(fileEntry{name, std::move(*data), name, "named directly"});
        return result;
    }

    auto entries = readDirSorted(path);
    if (!entries) return util::fail(entries.error());

    DesignCollector collector(path, err);
    std::vector<std::string> skipped;
    for (const auto& e : *entries) {
        if (e.isDir || e.name.starts_with('.')) continue;
        if (!isEDAFile(e.name) || isKicadScratch(e.name)) {
            skipped.push_back(e.name);
            continue;
        }
        auto data = fileio::readWholeFile(joinPath(path, e.name));
        if (!data) return util::fail(data.error());
        collector.addTopLevel(e.name, std::move(*data));
    }
    if (auto st2 = collector.follow(); !st2) return util::fail(st2.error());
    return collector.finish(design, std::move(skipped));
}

}  // namespace cmd
