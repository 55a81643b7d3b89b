#include "util/private_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "util/os_error.h"

namespace util {

namespace {

// "<op> <path>: <reason>".
util::Error osError(std::string_view op, std::string_view path, int err) {
    return util::errorf("{} {}: {}", op, path, util::osErrorText(err));
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Holds back the signals that end a program from a terminal or a job
// control (an interrupt, a hang-up, a termination request) while it lives.
// One that arrives meanwhile takes effect when the mask is restored.
class DeferEndingSignals {
public:
    DeferEndingSignals() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~DeferEndingSignals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    DeferEndingSignals(const DeferEndingSignals&) = delete;
    DeferEndingSignals& operator=(const DeferEndingSignals&) = delete;

private:
    sigset_t old_;
};

}  // namespace

Status mkdirAll(const std::string& dir, mode_t perm) {
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return std::unexpected(osError("mkdir", dir, ENOTDIR));
    }
    // Parent first: strip trailing slashes, then the last element.
    size_t end = dir.size();
    while (end > 1 && dir[end - 1] == '/') --end;
    size_t slash = dir.rfind('/', end - 1);
    if (slash != std::string::npos && slash > 0) {
        std::string parent = dir.substr(0, slash);
        while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
        if (auto r = mkdirAll(parent, perm); !r) return r;
    }
    if (mkdir(dir.c_str(), perm) != 0) {
        int err = errno;
        if (lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
        return std::unexpected(osError("mkdir", dir, err));
    }
    return {};
}

Result<std::string> readRegularFile(const std::string& path, int& openErrno, size_t maxBytes) {
    openErrno = 0;
    // O_NONBLOCK: opening a named pipe must not wait for a writer.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        openErrno = errno;
        return std::unexpected(osError("open", path, openErrno));
    }
    // Only a regular file is read: a pipe or a device may block or never end.
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        int err = errno;
        close(fd);
        return std::unexpected(osError("stat", path, err));
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        if (S_ISDIR(st.st_mode)) return std::unexpected(osError("read", path, EISDIR));
        return std::unexpected(util::errorf("open {}: not a regular file", path));
    }
    if (int fl = fcntl(fd, F_GETFL); fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    std::string data;
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            close(fd);
            return std::unexpected(osError("read", path, err));
        }
        if (n == 0) break;
        if (static_cast<size_t>(n) > maxBytes - data.size()) {
            close(fd);
            return std::unexpected(util::errorf("read {}: longer than {} bytes", path, maxBytes));
        }
        data.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return data;
}

// An interrupt waits until the temporary file is renamed or removed: ending
// in between would leave a copy of a secret in a stray file.
Status replaceFile(const std::string& dir, const std::string& name, std::string_view data) {
    const std::string path = dir + "/" + name;
    DeferEndingSignals deferred;
    // mkostemp creates the file with 0600 reduced by the file-creation mask.
    // These files hold a token or a user's own choices, so an existing
    // file's looser mode is not carried over: the new file is the owner's.
    std::string tmp = dir + "/." + name + ".XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(osError("open", tmp, errno));

    auto failWith = [&](Error e) -> Status {
        if (fd >= 0) close(fd);
        unlink(tmp.c_str());
        return std::unexpected(std::move(e));
    };
    if (!writeAll(fd, data)) return failWith(osError("write", tmp, errno));
    if (fsync(fd) != 0) return failWith(osError("sync", tmp, errno));
    int rc = close(fd);
    fd = -1;
    if (rc != 0) return failWith(osError("close", tmp, errno));
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        return failWith(util::errorf("rename {} {}: {}", tmp, path, util::osErrorText(err)));
    }
    // Make the rename itself durable; the new content is in place either way.
    if (int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return {};
}

}  // namespace util
