#include "storage.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tokens.h"

#include "util/os_error.h"

namespace devserver {

namespace fs = std::filesystem;

namespace {

// Plain ASCII ranges, so the result doesn't depend on the locale. The slash is left out because it
// separates segments.
bool keyChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

// True for empty text, so the caller has to check the length as well.
bool isLowerHex(std::string_view s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Escapes in one pass, so an ampersand it has just written isn't escaped again. Apostrophes pass
// unchanged, which suits element text but not single-quoted attributes.
std::string xmlEscape(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

util::Error sysError(const std::string& what, const std::string& path, int err) {
    return util::errorf("{} {}: {}", what, path, util::osErrorText(err));
}

// Shared by all stores in the process, so two writers for the same key get different temporary
// names.
std::atomic<uint64_t> tempCounter{0};

}  // namespace

// Keys become file paths by plain joining, so this check is what keeps them below the store's
// folder. Empty segments are refused, which rules out "/a", "a//b" and "a/", and so are "." and
// "..". A name such as "..a" passes.
bool validObjectKey(std::string_view key) {
    if (key.empty() || key.size() > 1024) return false;
    size_t start = 0;
    while (true) {
        size_t end = key.find('/', start);
        std::string_view seg = key.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (seg.empty() || seg == "." || seg == "..") return false;
        for (char c : seg)
            if (!keyChar(c)) return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

// Turns a free-form name into one segment that validObjectKey accepts: "my board.zip" gives
// "my_board.zip". It works on bytes, so a two-byte UTF-8 letter becomes two underscores. The dots
// test comes after the cut to 200 and also catches an empty name.
std::string safeKeySegment(std::string_view name) {
    std::string out;
    for (char c : name) out += keyChar(c) ? c : '_';
    if (out.size() > 200) out.resize(200);
    if (out.find_first_not_of('.') == std::string::npos) return "file";
    return out;
}

// The newlines keep neighbouring fields apart, so moving characters from one to the next changes
// the signed text. Changing the order or format here invalidates URLs already issued.
std::string UrlSigner::Sign(std::string_view method, std::string_view objectKey, int64_t expires,
                            std::string_view contentType) const {
    std::string input = fmt::format("{}\n{}\n{}\n{}", method, objectKey, expires, contentType);
    return hexEncode(hmacSha256(key_, input));
}

// An empty verdict means the request passes. Expiry is tested after the signature, so "expired" is
// reported only for a URL that was really signed.
UrlSigner::Verdict UrlSigner::Check(std::string_view method, std::string_view objectKey,
                                    const std::optional<std::string>& expiresText, const std::optional<std::string>& sig,
                                    std::string_view contentType, int64_t nowSeconds) const {
    if (!validObjectKey(objectKey)) return {"InvalidObjectKey", "The object key is not valid."};
    if (!expiresText || !sig) return {"AccessDenied", "Missing signature parameters (expires, sig)."};
    int64_t expires = 0;
    const char* b = expiresText->data();
    const char* e = b + expiresText->size();
    auto [p, ec] = std::from_chars(b, e, expires);
    // Comparing p with the end refuses trailing text such as "12x". Overflow and a leading plus
    // sign come back as an error in ec.
    if (expiresText->empty() || ec != std::errc() || p != e || expires < 0)
        return {"AccessDenied", "The expires parameter is not a valid time."};
    // An HMAC-SHA256 is 32 bytes, hence 64 hex digits.
    if (sig->size() != 64 || !isLowerHex(*sig)) return {"AccessDenied", "The sig parameter is malformed."};
    if (!equalConstantTime(*sig, Sign(method, objectKey, expires, contentType))) {
        if (contentType != kUploadContentType)
            return {"SignatureDoesNotMatch",
                    fmt::format("The request signature does not match; the URL is signed for Content-Type {} (got {:?}).",
                                kUploadContentType, contentType)};
        return {"SignatureDoesNotMatch", "The request signature does not match the method, key and expiry."};
    }
    // The URL still works during the second it names: with expires 100, time 100 passes and 101
    // fails.
    if (nowSeconds > expires) return {"AccessDenied", "Request has expired."};
    return {};
}

std::string storageErrorDocument(std::string_view code, std::string_view message) {
    return fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>{}</Code><Message>{}</Message></Error>\n",
                       xmlEscape(code), xmlEscape(message));
}

// ---------------------------------------------------------------- writers

class ObjectStore::MemoryWriter : public ObjectStore::Writer {
public:
    MemoryWriter(ObjectStore& store, std::string key, uint64_t sizeHint) : store_(store), key_(std::move(key)) {
        if (sizeHint > 0) data_->reserve(sizeHint);
    }
    util::Status Append(const char* data, size_t n) override {
        data_->append(data, n);
        return {};
    }
    util::Status Commit() override {
        // Hands the buffer over without copying and leaves data_ null, so nothing may be appended
        // afterwards.
        store_.put(key_, std::move(data_));
        return {};
    }

private:
    // A plain reference, so the store must outlive its writers.
    ObjectStore& store_;
    std::string key_;
    std::shared_ptr<std::string> data_ = std::make_shared<std::string>();
};

class ObjectStore::FileWriter : public ObjectStore::Writer {
public:
    FileWriter(std::string path, std::string temp, int fd) : path_(std::move(path)), temp_(std::move(temp)), fd_(fd) {
        buf_.reserve(kBufferSize);
    }
    ~FileWriter() override {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_) ::unlink(temp_.c_str());
    }
    // Bodies arrive in small pieces; they are gathered and written in large
    // blocks.
    util::Status Append(const char* data, size_t n) override {
        if (buf_.size() + n > kBufferSize) {
            TF_TRY(flush());
        }
        if (n >= kBufferSize) return writeAll(data, n);
        buf_.append(data, n);
        return {};
    }
    util::Status Commit() override {
        TF_TRY(flush());
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) return util::fail(sysError("closing", temp_, errno));
        if (::rename(temp_.c_str(), path_.c_str()) != 0) return util::fail(sysError("renaming", temp_, errno));
        committed_ = true;
        return {};
    }

private:
    static constexpr size_t kBufferSize = 1 << 20;

    // The buffer is emptied even when writing fails, so after an error the writer must be dropped,
    // not committed.
    util::Status flush() {
        auto st = writeAll(buf_.data(), buf_.size());
        buf_.clear();
        return st;
    }
    util::Status writeAll(const char* data, size_t n) {
        while (n > 0) {
            // A write may take only part of the data or be interrupted by a signal, so the loop
            // continues from where it stopped.
            ssize_t w = ::write(fd_, data, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                return util::fail(sysError("writing", temp_, errno));
            }
            data += w;
            n -= static_cast<size_t>(w);
        }
        return {};
    }

    std::string path_;
    std::string temp_;
    int fd_;
    bool committed_ = false;
    std::string buf_;
};

// ---------------------------------------------------------------- store

util::Result<std::unique_ptr<ObjectStore>> ObjectStore::Open(const std::string& dir) {
    if (!dir.empty()) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return util::fail(util::errorf("creating {}: {}", dir, ec.message()));
    }
    return std::unique_ptr<ObjectStore>(new ObjectStore(dir));
}

ObjectStore::~ObjectStore() = default;

// Does no checking itself; callers must pass the key through validObjectKey first.
std::string ObjectStore::pathOf(const std::string& key) const { return dir_ + "/" + key; }

// Replaces the pointer, not the bytes, so a reader holding the earlier object keeps it intact.
void ObjectStore::put(const std::string& key, std::shared_ptr<const std::string> data) {
    std::lock_guard lock(mu_);
    objects_[key] = std::move(data);
}

util::Result<std::unique_ptr<ObjectStore::Writer>> ObjectStore::Begin(const std::string& key, uint64_t sizeHint) {
    if (!validObjectKey(key)) return util::fail(util::errorf("invalid object key {:?}", key));
    if (inMemory()) return std::unique_ptr<Writer>(new MemoryWriter(*this, key, sizeHint));
    std::string path = pathOf(key);
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    if (ec) return util::fail(util::errorf("creating folder for {}: {}", path, ec.message()));
    // The temporary file sits beside its target because rename can't cross file systems. The
    // process id separates servers sharing a folder.
    std::string temp = fmt::format("{}.part-{}-{}", path, ::getpid(), tempCounter.fetch_add(1));
    // O_EXCL makes a leftover file of the same name an error instead of overwriting it.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return util::fail(sysError("creating", temp, errno));
    return std::unique_ptr<Writer>(new FileWriter(path, temp, fd));
}

bool ObjectStore::Exists(const std::string& key) const { return Size(key).has_value(); }

std::optional<uint64_t> ObjectStore::Size(const std::string& key) const {
    if (!validObjectKey(key)) return std::nullopt;
    if (inMemory()) {
        std::lock_guard lock(mu_);
        auto it = objects_.find(key);
        if (it == objects_.end()) return std::nullopt;
        return it->second->size();
    }
    struct stat st {};
    // A key can name a folder, as "a" does once "a/b" is stored; only regular files count as
    // objects.
    if (::stat(pathOf(key).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

util::Result<std::shared_ptr<const std::string>> ObjectStore::Get(const std::string& key) const {
    if (!validObjectKey(key)) return util::fail(util::errorf("invalid object key {:?}", key));
    if (inMemory()) {
        std::lock_guard lock(mu_);
        auto it = objects_.find(key);
        if (it == objects_.end()) return util::fail(util::errorf("object {:?} not found", key));
        // Returns shared ownership, so the bytes stay valid after the lock is released and even if
        // the key is replaced.
        return it->second;
    }
    std::string path = pathOf(key);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return util::fail(sysError("opening", path, errno));
    auto out = std::make_shared<std::string>();
    struct stat st {};
    // The size only saves reallocations; reading goes on to end of file whatever it says.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) out->reserve(static_cast<size_t>(st.st_size));
    char buf[64 * 1024];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first because close may overwrite errno.
            int err = errno;
            ::close(fd);
            return util::fail(sysError("reading", path, err));
        }
        if (n == 0) break;
        out->append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return std::shared_ptr<const std::string>(std::move(out));
}

}  // namespace devserver
