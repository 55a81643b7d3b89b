#include "util/private_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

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

// The temporary copies replaceFile names: ".NAME." and six letters or digits
// (mkostemp's and ours alike).
bool copyTail(std::string_view tail) {
    if (tail.size() != 6) return false;
    for (char c : tail)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

std::string copyPrefix(const std::string& name) { return "." + name + "."; }

// A file without a name in dir, for the user alone (0600 less the mask),
// locked; -1 when the file system has no such files (the caller then names
// one at once).
int unnamedFile(const std::string& dir) {
#ifdef O_TMPFILE
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    flock(fd, LOCK_EX);
    return fd;
#else
    (void)dir;
    return -1;
#endif
}

// Gives the unnamed file fd the name dir/.NAME.XXXXXX (six random letters
// and digits) and returns it; errno is kept on failure.
Result<std::string> nameUnnamed(int fd, const std::string& dir, const std::string& name) {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    int err = EEXIST;
    std::string tmp;
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
        unsigned char r[6] = {};
        if (getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r))
            for (auto& b : r) b = static_cast<unsigned char>(std::rand());
        tmp = dir + "/" + copyPrefix(name);
        for (unsigned char b : r) tmp += kChars[b % (sizeof kChars - 1)];
        // Without the capability AT_EMPTY_PATH asks for, the descriptor's
        // entry in /proc names the file as well.
        if (linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW) == 0) return tmp;
        err = errno;
        if (err == ENOENT && linkat(fd, "", AT_FDCWD, tmp.c_str(), AT_EMPTY_PATH) == 0) return tmp;
        if (err == ENOENT) err = errno;
    }
    return std::unexpected(osError("link", tmp, err));
}

// Whether the group of a file is the user's own: the user's group, with
// no other member listed.
bool ownGroup(gid_t gid) {
    if (gid != getgid()) return false;
    long size = sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct group gr {};
    struct group* res = nullptr;
    while (getgrgid_r(gid, &gr, buf.data(), buf.size(), &res) == ERANGE && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    if (res == nullptr) return true;  // a group nobody is listed in
    std::string self;
    struct passwd pw {};
    struct passwd* pwres = nullptr;
    std::vector<char> pwbuf(16384);
    if (getpwuid_r(getuid(), &pw, pwbuf.data(), pwbuf.size(), &pwres) == 0 && pwres != nullptr) self = pw.pw_name;
    for (char** m = res->gr_mem; m != nullptr && *m != nullptr; ++m)
        if (self.empty() || self != *m) return false;
    return true;
}

bool othersMayWrite(const struct stat& st) {
    if (st.st_mode & S_IWOTH) return true;
    return (st.st_mode & S_IWGRP) && !ownGroup(st.st_gid);
}

}  // namespace

void removeUnheldFiles(const std::string& dir, std::string_view prefix, bool (*tailMatches)(std::string_view)) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d)) {
        std::string_view n = e->d_name;
        if (n.starts_with(prefix) && tailMatches(n.substr(prefix.size()))) names.emplace_back(n);
    }
    closedir(d);
    for (const auto& n : names) {
        const std::string path = dir + "/" + n;
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat held {}, named {};
        // Ours, a regular file, held by nobody, and still the file of that
        // name (not renamed into place meanwhile and replaced).
        if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == getuid() &&
            flock(fd, LOCK_EX | LOCK_NB) == 0 && lstat(path.c_str(), &named) == 0 && named.st_ino == held.st_ino &&
            named.st_dev == held.st_dev)
            unlink(path.c_str());
        close(fd);
    }
}

void removeStaleCopies(const std::string& dir, const std::string& name) {
    removeUnheldFiles(dir, copyPrefix(name), &copyTail);
}

Status checkNotWritableByOthers(const std::string& path) {
    // From the file up to the root: the file and its folder must be the
    // user's alone to write; a folder further up only must not let others
    // replace what lies below it.
    std::string p = path;
    bool belowOwned = true;
    for (int level = 0;; ++level) {
        struct stat st {};
        // A device or a pipe in the file's place is refused when it is read.
        if (stat(p.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) && othersMayWrite(st)) {
            const bool sticky = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
            if (!(level >= 2 && sticky && belowOwned)) {
                const mode_t mode = st.st_mode & 07777;
                const mode_t want = level < 2 ? (mode & 0700) : (mode & ~static_cast<mode_t>(022));
                const std::string which = p == path ? std::string() : p + " ";
                return std::unexpected(util::errorf("refusing to read {}: {}may be written by other users (mode {:04o}); "
                                                    "set its mode to {:04o}",
                                                    path, which, mode, want));
            }
        }
        belowOwned = stat(p.c_str(), &st) != 0 || st.st_uid == getuid() || st.st_uid == 0;
        if (p == "/" || p.empty()) break;
        size_t slash = p.find_last_of('/');
        if (slash == std::string::npos) break;
        p = slash == 0 ? "/" : p.substr(0, slash);
    }
    return {};
}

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
        TF_TRY(mkdirAll(parent, perm));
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
    // SIGKILL cannot be deferred: a copy that a killed run left holds a
    // token too. Every live writer holds a lock on its copy.
    removeStaleCopies(dir, name);
    // The file is created 0600 reduced by the file-creation mask. These
    // files hold a token or a user's own choices, so an existing file's
    // looser mode is not carried over: the new file is the owner's. It gets
    // a name only once it is whole, so a run killed while writing leaves
    // nothing behind.
    std::string tmp;
    int fd = unnamedFile(dir);
    const bool unnamed = fd >= 0;
    if (!unnamed) {
        tmp = dir + "/" + copyPrefix(name) + "XXXXXX";
        fd = mkostemp(tmp.data(), O_CLOEXEC);
        if (fd < 0) return std::unexpected(osError("open", tmp, errno));
        flock(fd, LOCK_EX);
    }

    auto failWith = [&](Error e) -> Status {
        if (fd >= 0) close(fd);
        if (!tmp.empty()) unlink(tmp.c_str());
        return std::unexpected(std::move(e));
    };
    const std::string shown = unnamed ? dir + "/" + copyPrefix(name) + "XXXXXX" : tmp;
    if (!writeAll(fd, data)) return failWith(osError("write", shown, errno));
    if (fsync(fd) != 0) return failWith(osError("sync", shown, errno));
    if (unnamed) {
        auto named = nameUnnamed(fd, dir, name);
        if (!named) return failWith(named.error());
        tmp = *named;
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        return failWith(util::errorf("rename {} {}: {}", tmp, path, util::osErrorText(err)));
    }
    // The lock held the copy until here. Its bytes are on storage already
    // (fsync above): closing has nothing left to report.
    close(fd);
    // Make the rename itself durable; the new content is in place either way.
    if (int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return {};
}

}  // namespace util
