#include "update/writer.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <openssl/evp.h>

#include "update/crypto_library.h"
#include "util/os_error.h"

namespace update {

namespace {

// Writeback is started every few MiB while the download goes on, so that the
// flush before the rename waits only for the last stretch, not the whole build.
constexpr off_t kWritebackBytes = 2 << 20;

}  // namespace

struct DigestWriter::Digest {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Digest() { EVP_MD_CTX_free(ctx); }
};

DigestWriter::DigestWriter(int fd, std::string path)
    : fd_(fd), path_(std::move(path)), digest_(std::make_unique<Digest>()), ring_(new char[kSlots * kSlotBytes]) {
    if (const auto& crypto = loadCryptoLibrary(); !crypto) {
        error_ = crypto.error();
        return;
    }
    if (digest_->ctx == nullptr || EVP_DigestInit_ex(digest_->ctx, EVP_sha256(), nullptr) != 1) {
        error_ = util::makeError("cannot start a SHA-256 computation");
        return;
    }
    // Ending signals are for the receiving thread, whose handler removes the
    // temporary file; the writer inherits a mask that keeps them away.
    sigset_t block, old;
    sigemptyset(&block);
    for (int sig : kEndingSignals) sigaddset(&block, sig);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    try {
        worker_ = std::thread([this] { run(); });
        threaded_ = true;
    } catch (const std::system_error&) {
        threaded_ = false;  // write() then does the work itself
    }
    if (threaded_) {
        try {
            flusher_ = std::thread([this] { flushLoop(); });
        } catch (const std::system_error&) {
            // consume() then only starts writeback; the final flush does the rest.
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

DigestWriter::~DigestWriter() {
    stopFlusher();
    if (!worker_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!error_) error_ = util::makeError("download abandoned");  // queued bytes are dropped
        closing_ = true;
    }
    cv_.notify_all();
    worker_.join();
}

util::Status DigestWriter::consume(const char* data, std::size_t n) {
    const std::size_t total = n;
    while (n > 0) {
        ssize_t w = ::write(fd_, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return util::fail(util::errorf("write {}: {}", path_, util::osErrorText(errno)));
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    if (EVP_DigestUpdate(digest_->ctx, data - total, total) != 1) return util::fail("SHA-256 computation failed");
    written_ += static_cast<off_t>(total);
    if (flusher_.joinable()) {
        if (written_ - writebackFrom_ >= kFlushBytes) {
            {
                std::lock_guard<std::mutex> lock(flushMu_);
                flushWanted_ = written_;
            }
            flushCv_.notify_one();
            writebackFrom_ = written_;
        }
    } else if (written_ - writebackFrom_ >= kWritebackBytes) {
        // Only a hint: the flush before the rename reports any failure.
        ::sync_file_range(fd_, writebackFrom_, written_ - writebackFrom_, SYNC_FILE_RANGE_WRITE);
        writebackFrom_ = written_;
    }
    return {};
}

void DigestWriter::flushLoop() {
    std::unique_lock<std::mutex> lock(flushMu_);
    while (true) {
        flushCv_.wait(lock, [this] { return flushWanted_ > flushDone_ || flushStop_; });
        if (flushWanted_ <= flushDone_) return;  // stopping, and nothing asked for
        const off_t target = flushWanted_;
        lock.unlock();
        // A failed flush is reported once per open file: it must fail the
        // download here, as the caller's own flush may then succeed.
        const int rc = ::fdatasync(fd_);
        const int err = errno;
        lock.lock();
        if (rc != 0 && err != EINTR) {
            lock.unlock();
            fail(util::errorf("fdatasync {}: {}", path_, util::osErrorText(err)));
            return;
        }
        flushDone_ = target;
    }
}

void DigestWriter::stopFlusher() {
    if (!flusher_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(flushMu_);
        flushStop_ = true;
    }
    flushCv_.notify_all();
    flusher_.join();
}

void DigestWriter::fail(util::Error err) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!error_) error_ = std::move(err);
    }
    cv_.notify_all();
}

void DigestWriter::run() {
    std::size_t tail = 0;
    std::unique_lock<std::mutex> lock(mu_);
    while (true) {
        cv_.wait(lock, [this] { return count_ > 0 || closing_; });
        if (count_ == 0) return;
        const bool skip = error_.has_value();
        lock.unlock();
        std::optional<util::Error> failed;
        if (!skip)
            if (auto st = consume(ring_.get() + tail * kSlotBytes, sizes_[tail]); !st) failed = st.error();
        tail = (tail + 1) % kSlots;
        lock.lock();
        if (failed && !error_) error_ = std::move(failed);
        --count_;
        cv_.notify_all();
    }
}

util::Status DigestWriter::write(std::string_view chunk) {
    if (!threaded_) {
        if (error_) return util::fail(*error_);
        if (auto st = consume(chunk.data(), chunk.size()); !st) {
            error_ = st.error();
            return st;
        }
        return {};
    }
    // Small chunks are gathered into whole slots: one hand-over per slot.
    while (!chunk.empty()) {
        if (!filling_) {
            std::unique_lock<std::mutex> lock(mu_);
            cv_.wait(lock, [this] { return count_ < kSlots || error_.has_value(); });
            if (error_) return util::fail(*error_);
            // The slot at head_ is free while fewer than kSlots are filled.
            filling_ = true;
            sizes_[head_] = 0;
        }
        const std::size_t n = std::min(chunk.size(), kSlotBytes - sizes_[head_]);
        std::memcpy(ring_.get() + head_ * kSlotBytes + sizes_[head_], chunk.data(), n);
        sizes_[head_] += n;
        chunk.remove_prefix(n);
        if (sizes_[head_] == kSlotBytes) publish();
    }
    return {};
}

void DigestWriter::publish() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        head_ = (head_ + 1) % kSlots;
        ++count_;
        filling_ = false;
    }
    cv_.notify_all();
}

util::Result<std::string> DigestWriter::finish() {
    if (worker_.joinable()) {
        if (filling_) publish();
        {
            std::lock_guard<std::mutex> lock(mu_);
            closing_ = true;
        }
        cv_.notify_all();
        worker_.join();
        threaded_ = false;
    }
    stopFlusher();
    if (error_) return util::fail(*error_);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(digest_->ctx, md, &len) != 1) return util::fail("SHA-256 computation failed");
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        out.push_back(digits[md[i] >> 4]);
        out.push_back(digits[md[i] & 0xf]);
    }
    // A second call would hash nothing more and must not finalise twice.
    error_ = util::makeError("digest already taken");
    return out;
}

}  // namespace update
