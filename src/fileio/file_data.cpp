#include "fileio/file_data.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "util/os_error.h"
#include "util/text.h"

namespace fileio {

namespace {

// Closes a descriptor on every way out.
struct fdGuard {
    int fd;
    ~fdGuard() {
        if (fd >= 0) ::close(fd);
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

util::Result<fileData> readWholeFile(const std::string& path) {
    // Without O_NONBLOCK the open itself waits for a writer on a named pipe.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return util::fail(makePathError("open", path, errno));
    fdGuard guard{fd};

    struct stat st {};
    if (::fstat(fd, &st) != 0) return util::fail(makePathError("stat", path, errno));
    // A folder fails as its read would; pipes and devices are never read, as
    // they may block or never end.
    if (S_ISDIR(st.st_mode)) return util::fail(makePathError("read", path, EISDIR));
    if (!S_ISREG(st.st_mode)) return util::fail(util::make<pathError>("open", path, notRegularReason(st.st_mode)));
    // Back to ordinary reads: some file systems honour the flag on files too.
    if (int fl = ::fcntl(fd, F_GETFL); fl >= 0) (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    size_t hint = st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;

    std::string prefix;
    if (hint >= kMapThreshold) {
        fileData buf = fileData::mapped(hint + 1, hint);
        if (buf.mappedBytes() != nullptr) {
            size_t used = 0;
            bool eof = false;
            if (int e = readInto(fd, buf.mappedBytes(), buf.mappedCapacity(), used, eof); e != 0)
                return util::fail(makePathError("read", path, e));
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
    if (Errno == 0 && !Reason.empty()) return fmt::format("{} {}: {}", Op, Path, Reason);
    // Lower case throughout, names included ("remote i/o error").
    return fmt::format("{} {}: {}", Op, Path, util::toLower(util::osErrorText(Errno)));
}

}  // namespace fileio
