#include "update/update.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "http/exchange.h"
#include "update/elf.h"
#include "update/writer.h"
#include "util/os_error.h"
#include "util/private_file.h"

namespace update {

namespace {

// "op path: reason", the form of every file-system failure below.
util::Error osError(std::string_view op, std::string_view path, int err) {
    return util::errorf("{} {}: {}", op, path, util::osErrorText(err));
}

// Puts the prefix in front and keeps the cause inside, so a caller can still find, say, a
// NoResponseError beneath it.
util::Status failWith(const char* prefix, util::Error cause) { return util::fail(util::wrap(prefix, std::move(cause))); }

// A download that brought no answer fails with noAnswer and the exchange's
// record; one whose body broke off (cut short, over the limit, the file not
// written) with broken and the reason alone.
util::Status failDownload(const char* noAnswer, const char* broken, const util::Error& err) {
    const auto* ex = err.as<http::ExchangeError>();
    if (ex != nullptr && !ex->HeadArrived) return failWith(noAnswer, err);
    return failWith(broken, ex != nullptr ? ex->Reason : err);
}

// The download's body, handed to the file and its digest as it arrives.
class DownloadSink : public http::BodySink {
public:
    explicit DownloadSink(DigestWriter& writer) : writer_(writer) {}
    util::Status write(std::string_view chunk) override { return writer_.write(chunk); }

private:
    DigestWriter& writer_;
};

// ---------------------------------------------------------------- interrupts
//
// An ending signal while the temporary file exists must not leave it
// behind. The handler may only use async-signal-safe calls, so the path
// lives in a static buffer that is filled while those signals are blocked.

char gTempPath[PATH_MAX];
volatile sig_atomic_t gTempArmed = 0;
struct sigaction gPreviousAction[std::size(kEndingSignals)];

extern "C" void removeTempAndReraise(int sig) {
    int savedErrno = errno;
    if (gTempArmed) unlink(gTempPath);
    // Put back what was there before and deliver the signal again, so the
    // process ends (or not) exactly as it would have without us.
    for (size_t i = 0; i < std::size(kEndingSignals); ++i)
        if (kEndingSignals[i] == sig) sigaction(sig, &gPreviousAction[i], nullptr);
    raise(sig);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    errno = savedErrno;
}

class InterruptCleanup {
public:
    InterruptCleanup() {
        for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
            int sig = kEndingSignals[i];
            if (sigaction(sig, nullptr, &gPreviousAction[i]) != 0) continue;
            // A signal the caller chose to ignore (a background job's SIGINT) stays ignored.
            if (gPreviousAction[i].sa_handler == SIG_IGN && !(gPreviousAction[i].sa_flags & SA_SIGINFO)) continue;
            struct sigaction sa {};
            sa.sa_handler = removeTempAndReraise;
            sigemptyset(&sa.sa_mask);
            for (int other : kEndingSignals) sigaddset(&sa.sa_mask, other);
            installed_[i] = sigaction(sig, &sa, nullptr) == 0;
        }
    }
    ~InterruptCleanup() {
        gTempArmed = 0;
        for (size_t i = 0; i < std::size(kEndingSignals); ++i)
            if (installed_[i]) sigaction(kEndingSignals[i], &gPreviousAction[i], nullptr);
    }
    InterruptCleanup(const InterruptCleanup&) = delete;
    InterruptCleanup& operator=(const InterruptCleanup&) = delete;

private:
    bool installed_[std::size(kEndingSignals)] = {};
};

class BlockEndingSignals {
public:
    BlockEndingSignals() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : kEndingSignals) sigaddset(&set, sig);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~BlockEndingSignals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

private:
    sigset_t old_;
};

// ---------------------------------------------------------------- temporary file

constexpr const char* kTempPrefix = ".trellisfab-update-";

bool digitsOnly(std::string_view tail) {
    return !tail.empty() && tail.find_first_not_of("0123456789") == std::string_view::npos;
}

uint32_t randomNumber() {
    uint32_t v = 0;
    // A failed or short read falls through to the standard library's source.
    if (getrandom(&v, sizeof v, 0) == static_cast<ssize_t>(sizeof v)) return v;
    std::random_device rd;
    return rd();
}

// The download's file beside the installed executable: created exclusively
// with mode 0600, its path removed when this object goes, on every way out.
class TempFile {
public:
    static util::Result<std::unique_ptr<TempFile>> create(const std::string& dir) {
        // Downloads of runs that were killed (SIGKILL cannot be caught);
        // a running update holds a lock on its own.
        util::removeUnheldFiles(dir, kTempPrefix, &digitsOnly);
        const std::string prefix = (dir == "/" ? std::string() : dir) + "/" + kTempPrefix;
        int err = EEXIST;
        std::string path;
        for (int attempt = 0; attempt < 10000 && err == EEXIST; ++attempt) {
            path = prefix + std::to_string(randomNumber());
            // The path must be known to the signal handler from the moment
            // the file exists, and must never name somebody else's file.
            BlockEndingSignals blocked;
            int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) {
                // Held while the file exists, through a descriptor of its
                // own: the file itself is closed before the rename.
                ::flock(fd, LOCK_EX);
                int lock = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
                if (path.size() < sizeof gTempPath) {
                    std::memcpy(gTempPath, path.c_str(), path.size() + 1);
                    gTempArmed = 1;
                }
                return std::unique_ptr<TempFile>(new TempFile(fd, lock, path));
            }
            err = errno;
        }
        return util::fail(osError("open", path, err));
    }

    ~TempFile() {
        close();
        ::unlink(path_.c_str());
        gTempArmed = 0;
        if (lock_ >= 0) ::close(lock_);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        // Makes a second close, such as the destructor's after an explicit one, do nothing instead
        // of closing a descriptor number that may have been reused.
        fd_ = -1;
    }

private:
    TempFile(int fd, int lock, std::string path) : fd_(fd), lock_(lock), path_(std::move(path)) {}
    int fd_;
    int lock_;
    std::string path_;
};

// "/usr/bin/x" gives "/usr/bin", "/x" gives "/", and a bare "x" gives ".".
std::string parentFolder(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

std::string executableURL(const std::string& releaseBaseURL) {
    return releaseBaseURL + "/" + kTargetOS + "/" + kTargetArch + "/trellisfab";
}

std::string checksumListURL(const std::string& releaseBaseURL) { return releaseBaseURL + "/SHA256SUMS"; }

std::string findChecksum(std::string_view list, std::string_view os, std::string_view arch) {
    const std::string name = "trellisfab-" + std::string(os) + "-" + std::string(arch);
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (true) {
        auto nl = list.find('\n');
        // Without a line feed, nl is npos and substr takes the rest, so a last line without one is
        // searched too.
        std::string_view line = list.substr(0, nl);
        if (line.find(name) != std::string_view::npos) {
            size_t b = 0;
            while (b < line.size() && isSpace(line[b])) ++b;
            size_t e = b;
            while (e < line.size() && !isSpace(line[e])) ++e;
            // For "aaa  trellisfab-linux-amd64", b is 0 and e is 3, which gives "aaa". A carriage
            // return counts as space and so never ends up in the field.
            if (e > b) return std::string(line.substr(b, e - b));
        }
        if (nl == std::string_view::npos) return "";
        list.remove_prefix(nl + 1);
    }
}

util::Result<std::string> executablePath() {
    std::vector<char> buf(PATH_MAX);
    while (true) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            return util::fail(util::wrap("could not determine executable path", osError("readlink", "/proc/self/exe", errno)));
        // readlink neither adds a final null nor reports truncation. A result that fills the whole
        // buffer may be cut, so the read is repeated with twice the room.
        if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

util::Status installLatest(const std::string& releaseBaseURL, const std::string& exePath, std::ostream& err,
                           const std::string& packageInfoDir, const util::CertificateEnvironment& certs) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(exePath.c_str(), nullptr), &std::free);
    if (!real) return failWith("could not resolve executable path", osError("realpath", exePath, errno));
    const std::string target = real.get();
    // The package lists name the path the package installed. The command
    // passes /proc/self/exe, which the kernel has resolved already, and the
    // package installs /usr/bin/trellisfab, a real path on a merged /usr
    // too (/bin is the link there): the real path is the one that matches.
    // A caller that names the executable by a link is also checked under
    // that name, for a list that names the link itself.
    if (owningPackage(target, packageInfoDir) || (exePath != target && owningPackage(exePath, packageInfoDir)))
        return util::fail(util::makeError(kPackagedMessage));

    const std::string binaryURL = executableURL(releaseBaseURL);
    const std::string sumsURL = checksumListURL(releaseBaseURL);

    err << "Downloading trellisfab for " << kTargetOS << "/" << kTargetArch << "...\n" << std::flush;

    // Declared before the file so that the handlers outlive it: the file's
    // path is removed first, then the handlers go.
    InterruptCleanup interrupts;
    auto created = TempFile::create(parentFolder(target));
    if (!created) return failWith("failed to create temp file", created.error());
    TempFile& tmp = **created;

    // Both downloads take no token and no header of the caller's: a plain
    // GET with the exchange's redirect rules, nothing read of a refused answer.
    http::Exchange exchange(certs);
    DigestWriter writer(tmp.fd(), tmp.path());
    DownloadSink toFile(writer);
    auto binary = exchange.send({.url = binaryURL, .bodies = http::Bodies::Only200, .limit = kMaxBuildBytes}, toFile);
    // Every received byte is in the file (or the writing failed) from here on.
    auto digest = writer.finish();
    if (!binary) {
        tmp.close();
        return failDownload("failed to download binary", "failed to write binary", binary.error());
    }
    if (binary->status != 200) {
        tmp.close();
        return util::fail(util::errorf("download failed with status {}", binary->status));
    }
    if (!digest) {
        tmp.close();
        return failWith("failed to write binary", digest.error());
    }
    if (::fsync(tmp.fd()) != 0) {
        int e = errno;
        tmp.close();
        return failWith("failed to sync binary to disk", osError("fsync", tmp.path(), e));
    }
    tmp.close();
    const std::string& actual = *digest;

    auto listed = exchange.send({.url = sumsURL, .bodies = http::Bodies::Only200, .limit = kMaxChecksumListBytes});
    if (!listed) return failDownload("failed to download checksums", "failed to read checksums", listed.error());
    if (listed->status != 200) return util::fail(util::errorf("checksum download failed with status {}", listed->status));
    const std::string& sums = listed->body;

    const std::string expected = findChecksum(sums, kTargetOS, kTargetArch);
    if (expected.empty()) return util::fail(util::errorf("no checksum entry found for {}/{}", kTargetOS, kTargetArch));
    if (expected != actual)
        return util::fail(util::errorf("checksum verification failed\n  expected: {}\n  actual:   {}", expected, actual));
    err << "Checksum verified.\n" << std::flush;
    // A matching checksum says only that the list and the file agree.
    TF_TRY(checkExecutable(tmp.path()));

    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) return failWith("could not stat current binary", osError("stat", target, errno));
    if (::chmod(tmp.path().c_str(), st.st_mode & 0777) != 0)
        return failWith("failed to set permissions", osError("chmod", tmp.path(), errno));
    if (::rename(tmp.path().c_str(), target.c_str()) != 0)
        return failWith("failed to replace binary", util::errorf("rename {} {}: {}", tmp.path(), target, util::osErrorText(errno)));

    err << "Updated trellisfab at " << target << "\n" << std::flush;
    return {};
}

}  // namespace update
