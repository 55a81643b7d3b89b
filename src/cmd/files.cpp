#include "cmd/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace cmd {

namespace {

constexpr std::array<std::string_view, 15> edaExtensions = {
    ".kicad_pro", ".kicad_pcb", ".kicad_sch", ".kicad_mod", ".kicad_sym", ".kicad_wks", ".brd",  ".sch",
    ".pcbdoc",    ".schdoc",    ".prjpcb",    ".pcblib",    ".schlib",    ".cvg",       ".csv",
};

util::Error osError(std::string op, std::string path, int err) {
    return util::make<pathError>(std::move(op), std::move(path), err);
}

// Closes a descriptor on every way out.
struct fdGuard {
    int fd;
    ~fdGuard() {
        if (fd >= 0) ::close(fd);
    }
};

struct dirGuard {
    DIR* d;
    ~dirGuard() {
        if (d != nullptr) ::closedir(d);
    }
};

// Files from this size on get a mapping of their own (see fileData).
constexpr size_t kMapThreshold = 4u << 20;
constexpr size_t kHugePage = 2u << 20;

// Reads from fd into buf[used, n) until it is full or the file ends.
// Returns 0 or the errno of a failed read.
int readInto(int fd, char* buf, size_t n, size_t& used, bool& eof) {
    while (used < n) {
        ssize_t r = ::read(fd, buf + used, n - used);
        if (r < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (r == 0) {
            eof = true;
            return 0;
        }
        used += static_cast<size_t>(r);
    }
    return 0;
}

// Reads the rest of fd after `data`, growing the string as needed; the
// buffer is filled straight from the file (no zero-fill, no second copy).
util::Result<std::string> readRest(int fd, const std::string& path, std::string data, size_t want) {
    size_t used = data.size();
    int readErr = 0;
    bool eof = false;
    auto fill = [&](char* buf, size_t n) {
        readErr = readInto(fd, buf, n, used, eof);
        return used;
    };
    want = std::max(want, used + 1);
    for (;;) {
        data.resize_and_overwrite(want, fill);
        if (readErr != 0) return util::fail(osError("read", path, readErr));
        if (eof) return data;
        want = std::max<size_t>(want * 2, 64 * 1024);
    }
}

// Reads a whole file into one buffer sized from its length up front (one
// byte more, so that reaching the end needs no further allocation), so a
// large file is held exactly once.
util::Result<fileData> readWholeFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return util::fail(osError("open", path, errno));
    fdGuard guard{fd};

    struct stat st {};
    size_t hint = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) hint = static_cast<size_t>(st.st_size);

    std::string prefix;
    if (hint >= kMapThreshold) {
        fileData buf = fileData::mapped(hint + 1, hint);
        if (buf.mappedBytes() != nullptr) {
            size_t used = 0;
            bool eof = false;
            if (int e = readInto(fd, buf.mappedBytes(), buf.mappedCapacity(), used, eof); e != 0)
                return util::fail(osError("read", path, e));
            buf.setSize(used);
            if (eof) return buf;
            // The file grew while being read: carry on in a string.
            prefix.assign(buf.view());
        }
    }
    auto data = readRest(fd, path, std::move(prefix), hint + 1);
    if (!data) return util::fail(data.error());
    return fileData(std::move(*data));
}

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

struct dirEntry {
    std::string name;
    bool isDir = false;
};

util::Result<std::vector<dirEntry>> readDirSorted(const std::string& path) {
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) return util::fail(osError("open", path, errno));
    dirGuard guard{d};
    int dfd = ::dirfd(d);

    std::vector<dirEntry> entries;
    for (;;) {
        errno = 0;
        struct dirent* de = ::readdir(d);
        if (de == nullptr) {
            if (errno != 0) return util::fail(osError("readdirent", path, errno));
            break;
        }
        std::string_view name = de->d_name;
        if (name == "." || name == "..") continue;
        dirEntry e{std::string(name), false};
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
    std::sort(entries.begin(), entries.end(), [](const dirEntry& a, const dirEntry& b) { return a.name < b.name; });
    return entries;
}

}  // namespace

fileData::fileData(fileData&& o) noexcept
    : str_(std::move(o.str_)), map_(o.map_), size_(o.size_), capacity_(o.capacity_), base_(o.base_), baseLen_(o.baseLen_) {
    o.map_ = nullptr;
    o.base_ = nullptr;
    o.size_ = o.capacity_ = o.baseLen_ = 0;
}

fileData& fileData::operator=(fileData&& o) noexcept {
    if (this != &o) {
        release();
        str_ = std::move(o.str_);
        map_ = o.map_;
        size_ = o.size_;
        capacity_ = o.capacity_;
        base_ = o.base_;
        baseLen_ = o.baseLen_;
        o.map_ = nullptr;
        o.base_ = nullptr;
        o.size_ = o.capacity_ = o.baseLen_ = 0;
    }
    return *this;
}

fileData::~fileData() { release(); }

void fileData::release() {
    if (base_ != nullptr) ::munmap(base_, baseLen_);
    base_ = nullptr;
    map_ = nullptr;
    size_ = capacity_ = baseLen_ = 0;
}

fileData fileData::mapped(size_t capacity, size_t expected) {
    fileData d;
    expected = std::min(expected, capacity);
    // One huge page of slack, so that the bytes can start on a huge-page
    // boundary; the slack is never touched and so never backed by memory.
    size_t len = capacity + kHugePage;
    void* base = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return d;
    auto addr = reinterpret_cast<uintptr_t>(base);
    char* start = reinterpret_cast<char*>((addr + kHugePage - 1) & ~static_cast<uintptr_t>(kHugePage - 1));
    // Both are hints: without huge pages or without populating the file is
    // read all the same, only with more page faults. Huge pages cover only
    // whole huge pages of the expected bytes, and only the expected bytes
    // are populated, so the tail costs at most one small page.
    if (size_t whole = expected & ~(kHugePage - 1); whole > 0) (void)::madvise(start, whole, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    if (expected > 0) (void)::madvise(start, expected, MADV_POPULATE_WRITE);
#endif
    d.base_ = base;
    d.baseLen_ = len;
    d.map_ = start;
    d.capacity_ = capacity;
    return d;
}

std::string pathError::text() const {
    std::string reason = std::strerror(Errno);
    for (char& ch : reason) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return fmt::format("{} {}: {}", Op, Path, reason);
}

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
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return std::find(edaExtensions.begin(), edaExtensions.end(), ext) != edaExtensions.end();
}

util::Result<std::vector<fileEntry>> collectFiles(const std::string& path, std::ostream& err) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return util::fail(osError("stat", path, errno));

    std::vector<fileEntry> files;
    if (!S_ISDIR(st.st_mode)) {
        auto data = readWholeFile(path);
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
        auto data = readWholeFile(joinPath(path, e.name));
        if (!data) return util::fail(data.error());
        files.push_back(fileEntry{e.name, std::move(*data)});
    }
    if (!skipped.empty()) {
        std::string names;
        for (const auto& n : skipped) {
            if (!names.empty()) names += ", ";
            names += n;
        }
        err << fmt::format("Skipped {} non-EDA file(s): {}\n\n", skipped.size(), names);
    }
    return files;
}

}  // namespace cmd
