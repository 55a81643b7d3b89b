#include "fileio/file_data.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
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

// Another process may truncate a file while it is mapped here (an EDA tool
// saving over it): a touch past the new end then raises SIGBUS, which would
// end the process in the middle of a command. The fault handler finds the
// mapping the address lies in, lays zero pages over the rest of it so that
// the access completes, and marks the mapping lost; whoever reads the bytes
// asks unchanged() before trusting them. The table is a list that only
// grows, its entries reused, so that the handler reads it with atomics
// alone while mappings come and go.
struct FileData::Slot {
    std::atomic<uintptr_t> start{0};  // 0: free
    std::atomic<size_t> length{0};
    std::atomic<bool> lost{false};
    std::atomic<bool> used{false};
    Slot* next = nullptr;  // set before the entry is published, never after
};

namespace {

std::atomic<FileData::Slot*> gSlots{nullptr};
std::atomic<uintptr_t> gPageSize{4096};
struct sigaction gPrevious {};

// The mapping that holds addr, or null.
FileData::Slot* slotOf(uintptr_t addr) {
    for (FileData::Slot* s = gSlots.load(std::memory_order_acquire); s != nullptr; s = s->next) {
        const uintptr_t start = s->start.load(std::memory_order_acquire);
        if (start != 0 && addr >= start && addr - start < s->length.load(std::memory_order_acquire)) return s;
    }
    return nullptr;
}

// Only system calls and atomics: it runs in the middle of any code.
void onBus(int sig, siginfo_t* info, void* context) {
    const auto addr = reinterpret_cast<uintptr_t>(info->si_addr);
    if (info->si_code > 0) {
        if (FileData::Slot* s = slotOf(addr)) {
            const uintptr_t page = addr & ~(gPageSize.load(std::memory_order_relaxed) - 1);
            const uintptr_t end = s->start.load(std::memory_order_acquire) + s->length.load(std::memory_order_acquire);
            void* p = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                             -1, 0);
            if (p != MAP_FAILED) {
                s->lost.store(true, std::memory_order_release);
                return;
            }
        }
    }
    // Not ours (or not mendable): whoever handled the signal before us, or
    // the default action, which ends the process as it would have.
    if (gPrevious.sa_flags & SA_SIGINFO) {
        if (gPrevious.sa_sigaction != nullptr) return gPrevious.sa_sigaction(sig, info, context);
    } else if (gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != SIG_IGN) {
        return gPrevious.sa_handler(sig);
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGBUS, &dfl, nullptr);
    // A fault comes again when the access is retried; a signal sent is sent
    // again, to be delivered once the handler returns.
    if (info->si_code <= 0) ::raise(SIGBUS);
}

void installBusHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        gPageSize.store(static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE)), std::memory_order_relaxed);
        struct sigaction sa {};
        sa.sa_sigaction = onBus;
        sa.sa_flags = SA_SIGINFO | SA_RESTART;
        ::sigemptyset(&sa.sa_mask);
        // The previous action is read first: the handler may run the
        // moment it is installed, and must find it whole.
        ::sigaction(SIGBUS, nullptr, &gPrevious);
        ::sigaction(SIGBUS, &sa, nullptr);
    });
}

// A free entry for the mapping [p, p+n), published to the handler.
FileData::Slot* registerMapping(const char* p, size_t n) {
    installBusHandler();
    FileData::Slot* s = gSlots.load(std::memory_order_acquire);
    for (; s != nullptr; s = s->next) {
        bool expected = false;
        if (s->used.compare_exchange_strong(expected, true)) break;
    }
    if (s == nullptr) {
        s = new FileData::Slot;
        s->used.store(true);
        s->next = gSlots.load(std::memory_order_acquire);
        while (!gSlots.compare_exchange_weak(s->next, s, std::memory_order_acq_rel)) {
        }
    }
    s->lost.store(false, std::memory_order_relaxed);
    s->length.store(n, std::memory_order_release);
    s->start.store(reinterpret_cast<uintptr_t>(p), std::memory_order_release);
    return s;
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
        FileData mapped = FileData::mapFile(fd, path, hint, err);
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

FileData::FileData(FileData&& o) noexcept
    : str_(std::move(o.str_)), map_(o.map_), size_(o.size_), slot_(o.slot_), path_(std::move(o.path_)) {
    o.map_ = nullptr;
    o.size_ = 0;
    o.slot_ = nullptr;
}

FileData& FileData::operator=(FileData&& o) noexcept {
    if (this != &o) {
        release();
        str_ = std::move(o.str_);
        map_ = o.map_;
        size_ = o.size_;
        slot_ = o.slot_;
        path_ = std::move(o.path_);
        o.map_ = nullptr;
        o.size_ = 0;
        o.slot_ = nullptr;
    }
    return *this;
}

FileData::~FileData() { release(); }

void FileData::release() {
    // Out of the table before the pages go: an address reused by another
    // mapping must not be taken for this one.
    if (slot_ != nullptr) {
        slot_->start.store(0, std::memory_order_release);
        slot_->length.store(0, std::memory_order_release);
        slot_->used.store(false, std::memory_order_release);
    }
    if (map_ != nullptr) ::munmap(const_cast<char*>(map_), size_);
    map_ = nullptr;
    size_ = 0;
    slot_ = nullptr;
}

util::Status FileData::unchanged() const {
    if (slot_ != nullptr && slot_->lost.load(std::memory_order_acquire))
        return util::fail(util::make<PathError>("read", path_, "the file changed while it was read"));
    return {};
}

FileData FileData::mapFile(int fd, const std::string& path, size_t size, int& err) {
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
    d.slot_ = registerMapping(d.map_, size);
    d.path_ = path;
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
