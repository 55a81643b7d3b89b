#include "fileio/file_data.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "util/display.h"
#include "util/os_error.h"
#include "util/text.h"

namespace fileio {

namespace {

// Closes a descriptor on every way out.
struct FDGuard {
    int fd;
    ~FDGuard() {
        if (fd >= 0) ::close(fd);
    }
};

// Files from this size on get a mapping of their own (see FileData).
constexpr size_t kMapThreshold = 4u << 20;
constexpr size_t kHugePage = 2u << 20;
// Files from this size on are read in parts on several threads, each part
// at least half of it: clearing fresh memory and copying from the page cache
// both cost processor time, and the cores are otherwise idle while the
// files are read (nothing is sent before every file is in memory).
constexpr size_t kSplitThreshold = 32u << 20;
constexpr size_t kMaxParts = 4;

// Reads from fd into buf[used, n) until it is full or the file ends. The
// buffer's index is the file's offset (pread: the parts read on several
// threads share the descriptor, and no file position is kept between reads).
// Returns 0 or the errno of a failed read. A stream (a pipe, a device) has
// no offsets: it is read in order instead.
int readInto(int fd, char* buf, size_t n, size_t& used, bool& eof, bool stream = false) {
    while (used < n) {
        ssize_t r = stream ? ::read(fd, buf + used, n - used) : ::pread(fd, buf + used, n - used, static_cast<off_t>(used));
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

// Fills buf[off, off + n) from the file: the memory first (huge pages in one
// go), then the bytes. Returns 0 or the errno of a failed read; `got` is what
// was read (less than n when the file ended sooner).
int readPart(int fd, FileData& buf, size_t off, size_t n, size_t& got) {
    buf.populate(off, n);
    size_t used = off;
    bool eof = false;
    int e = readInto(fd, buf.mappedBytes(), off + n, used, eof);
    got = used - off;
    return e;
}

// Reads buf[0, size) from fd in parts, one per thread (the calling thread
// takes the first). Returns 0 when every part came back whole, the errno of
// the first part that failed, or -1 when the file was shorter than size
// (it shrank meanwhile; the caller reads it again from the start).
int readInParts(int fd, FileData& buf, size_t size) {
    size_t cores = std::max(1u, std::thread::hardware_concurrency());
    size_t parts = std::min({cores, kMaxParts, size / (kSplitThreshold / 2)});
    struct Part {
        size_t off = 0, n = 0, got = 0;
        int err = 0;
    };
    std::vector<Part> ps(std::max<size_t>(parts, 1));
    size_t step = (size / ps.size()) & ~(kHugePage - 1);
    for (size_t i = 0; i < ps.size(); ++i) {
        ps[i].off = i * step;
        ps[i].n = i + 1 == ps.size() ? size - ps[i].off : step;
    }
    std::vector<std::thread> threads;
    for (size_t i = 1; i < ps.size(); ++i) {
        auto work = [&fd, &buf, &p = ps[i]] { p.err = readPart(fd, buf, p.off, p.n, p.got); };
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            work();  // no thread to be had: this one reads the part itself
        }
    }
    ps[0].err = readPart(fd, buf, ps[0].off, ps[0].n, ps[0].got);
    for (auto& t : threads) t.join();
    for (const auto& p : ps)
        if (p.err != 0) return p.err;
    for (const auto& p : ps)
        if (p.got != p.n) return -1;
    return 0;
}

// Reads the rest of the file after `data` (its first bytes), growing the
// string as needed; the buffer is filled straight from the file (no
// zero-fill, no second copy).
util::Result<std::string> readRest(int fd, const std::string& path, std::string data, size_t want, bool stream) {
    size_t used = data.size();
    int readErr = 0;
    bool eof = false;
    auto fill = [&](char* buf, size_t n) {
        readErr = readInto(fd, buf, n, used, eof, stream);
        return used;
    };
    want = std::max(want, used + 1);
    for (;;) {
        data.resize_and_overwrite(want, fill);
        if (readErr != 0) return util::fail(makePathError("read", path, readErr));
        if (eof) return data;
        want = std::max<size_t>(want * 2, 64 * 1024);
    }
}

// Why a file that is neither a regular file nor a folder is not read.
std::string notRegularReason(unsigned mode) {
    switch (mode & S_IFMT) {
        case S_IFIFO:
            return "not a regular file (named pipe)";
        case S_IFCHR:
            return "not a regular file (character device)";
        case S_IFBLK:
            return "not a regular file (block device)";
        case S_IFSOCK:
            return "not a regular file (socket)";
        default:
            return "not a regular file";
    }
}

}  // namespace

util::Result<FileData> readWholeFile(const std::string& path, FileKinds kinds) {
    const bool regularOnly = kinds == FileKinds::RegularOnly;
    // Without O_NONBLOCK the open itself waits for a writer on a named pipe.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (regularOnly ? O_NONBLOCK : 0));
    if (fd < 0) return util::fail(makePathError("open", path, errno));
    FDGuard guard{fd};

    struct stat st {};
    if (::fstat(fd, &st) != 0) return util::fail(makePathError("stat", path, errno));
    // A folder fails as its read would; pipes and devices are never read, as
    // they may block or never end.
    if (S_ISDIR(st.st_mode)) return util::fail(makePathError("read", path, EISDIR));
    if (regularOnly && !S_ISREG(st.st_mode))
        return util::fail(util::make<PathError>("open", path, notRegularReason(st.st_mode)));
    // Back to ordinary reads: some file systems honour the flag on files too.
    if (regularOnly)
        if (int fl = ::fcntl(fd, F_GETFL); fl >= 0) (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    // Only a regular file's length says how much is coming.
    size_t hint = S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;

    std::string prefix;
    if (hint >= kMapThreshold) {
        const bool split = hint >= kSplitThreshold;
        FileData buf = FileData::mapped(hint + 1, split ? 0 : hint, hint);
        if (buf.mappedBytes() != nullptr) {
            size_t used = 0;
            bool eof = false;
            if (split) {
                int e = readInParts(fd, buf, hint);
                if (e > 0) return util::fail(makePathError("read", path, e));
                // Whole parts: go on after them (the one byte of room left
                // tells whether the file ended there). A file that shrank
                // is read again from the start in one piece.
                used = e == 0 ? hint : 0;
            }
            if (int e = readInto(fd, buf.mappedBytes(), buf.mappedCapacity(), used, eof); e != 0)
                return util::fail(makePathError("read", path, e));
            buf.setSize(used);
            if (eof) return buf;
            // The file grew while being read: carry on in a string.
            prefix.assign(buf.view());
        }
    }
    auto data = readRest(fd, path, std::move(prefix), hint + 1, !S_ISREG(st.st_mode));
    if (!data) return util::fail(data.error());
    return FileData(std::move(*data));
}

FileData::FileData(FileData&& o) noexcept
    : str_(std::move(o.str_)), map_(o.map_), size_(o.size_), capacity_(o.capacity_), base_(o.base_), baseLen_(o.baseLen_) {
    o.map_ = nullptr;
    o.base_ = nullptr;
    o.size_ = o.capacity_ = o.baseLen_ = 0;
}

FileData& FileData::operator=(FileData&& o) noexcept {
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

FileData::~FileData() { release(); }

void FileData::release() {
    if (base_ != nullptr) ::munmap(base_, baseLen_);
    base_ = nullptr;
    map_ = nullptr;
    size_ = capacity_ = baseLen_ = 0;
}

FileData FileData::mapped(size_t capacity, size_t populated, size_t expected) {
    FileData d;
    expected = std::min(expected, capacity);
    populated = std::min(populated, expected);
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
    d.base_ = base;
    d.baseLen_ = len;
    d.map_ = start;
    d.capacity_ = capacity;
    d.populate(0, populated);
    return d;
}

void FileData::populate(size_t from, size_t n) {
#ifdef MADV_POPULATE_WRITE
    if (map_ == nullptr || from >= capacity_) return;
    n = std::min(n, capacity_ - from);
    // madvise wants a page-aligned start: round down (the part before
    // belongs to the same buffer).
    auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    size_t start = from - from % page;
    if (n > 0) (void)::madvise(map_ + start, n + (from - start), MADV_POPULATE_WRITE);
#else
    (void)from;
    (void)n;
#endif
}

std::string PathError::text() const {
    // A cloned folder names its own files: a line feed in a name must not
    // start a line of the error report, which keeps its own.
    const std::string path = util::displayText(Path);
    if (Errno == 0 && !Reason.empty()) return fmt::format("{} {}: {}", Op, path, Reason);
    // Lower case throughout, names included ("remote i/o error").
    return fmt::format("{} {}: {}", Op, path, util::toLower(util::osErrorText(Errno)));
}

}  // namespace fileio
