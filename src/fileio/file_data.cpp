#include "fileio/file_data.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>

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

// Regular files from this size on are mapped; below it a read into a
// string costs less than setting up a mapping.
constexpr size_t kMapThreshold = 64u << 10;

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

// Reads the file to its end, growing the string as needed from want bytes
// on; the buffer is filled straight from the file (no zero-fill, no second
// copy).
util::Result<std::string> readAll(int fd, const std::string& path, size_t want) {
    std::string data;
    size_t used = 0;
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

    if (hint >= kMapThreshold) {
        int err = 0;
        FileData mapped = FileData::mapFile(fd, hint, err);
        if (err == 0) return mapped;
        // Memory refused is the answer; a file system that maps nothing is
        // read instead.
        if (err == ENOMEM) return util::fail(makePathError("read", path, err));
    }
    try {
        auto data = readAll(fd, path, hint + 1);
        if (!data) return util::fail(data.error());
        return FileData(std::move(*data));
    } catch (const std::bad_alloc&) {
        // A pipe or a device that sends more than memory holds.
        return util::fail(makePathError("read", path, ENOMEM));
    }
}

FileData::FileData(FileData&& o) noexcept : str_(std::move(o.str_)), map_(o.map_), size_(o.size_) {
    o.map_ = nullptr;
    o.size_ = 0;
}

FileData& FileData::operator=(FileData&& o) noexcept {
    if (this != &o) {
        release();
        str_ = std::move(o.str_);
        map_ = o.map_;
        size_ = o.size_;
        o.map_ = nullptr;
        o.size_ = 0;
    }
    return *this;
}

FileData::~FileData() { release(); }

void FileData::release() {
    if (map_ != nullptr) ::munmap(const_cast<char*>(map_), size_);
    map_ = nullptr;
    size_ = 0;
}

FileData FileData::mapFile(int fd, size_t size, int& err) {
    FileData d;
    err = 0;
    // Read-only and private: the bytes are the page cache's, counted once
    // however often they are sent, and nothing here can change the file.
    // Populated up front, so that the file is read before anything is sent.
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (p == MAP_FAILED) {
        err = errno;
        return d;
    }
    (void)::madvise(p, size, MADV_SEQUENTIAL);
    d.map_ = static_cast<const char*>(p);
    d.size_ = size;
    return d;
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
