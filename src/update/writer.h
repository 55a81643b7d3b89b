// Writes a download to a file and into a SHA-256 computation in one pass.
// Receiving, and writing plus hashing, run on two threads that hand the bytes
// over through a small fixed ring of buffers, so that a large build costs the
// same memory as a small one and hashing overlaps with the network. A third
// thread flushes what is written to storage while the download goes on, so
// that the caller's flush before the rename waits only for the last stretch:
// the device's cache flush costs time in proportion to the data it holds.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "util/error.h"

namespace update {

// The signals that end a run early and remove its download on the way out:
// a closed terminal, Ctrl-C, Ctrl-\\ and a plain kill. The writer's threads
// never take them, so the handler runs on the thread that owns the file.
inline constexpr int kEndingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

class DigestWriter {
public:
    // fd stays owned by the caller and must stay open until finish().
    DigestWriter(int fd, std::string path);
    ~DigestWriter();  // waits for the writing thread
    DigestWriter(const DigestWriter&) = delete;
    DigestWriter& operator=(const DigestWriter&) = delete;

    // Queues a copy of chunk; waits while the ring is full. Returns the
    // first write or hashing failure once there is one.
    util::Status write(std::string_view chunk);
    // Waits until every queued byte is in the file; returns the SHA-256 of
    // all bytes written, as 64 lowercase hexadecimal characters, or the
    // first failure.
    util::Result<std::string> finish();

    // 4 MiB in all: the writing thread falls behind in bursts while one of
    // the flusher's syncs runs (5-12 ms on a virtual disk), and a ring of
    // 1 MiB then held up the receiving thread, and the transfer with it.
    static constexpr std::size_t kSlotBytes = 256 * 1024;
    static constexpr std::size_t kSlots = 16;
    // Bytes written between two flushes of the flushing thread.
    static constexpr off_t kFlushBytes = 8 << 20;

private:
    util::Status consume(const char* data, std::size_t n);  // writes and hashes one piece
    void run();
    void publish();  // hands the slot being filled to the writing thread
    void flushLoop();
    void stopFlusher();
    void fail(util::Error err);  // keeps the first failure and wakes the waiters

    int fd_;
    std::string path_;
    struct Digest;
    std::unique_ptr<Digest> digest_;
    std::unique_ptr<char[]> ring_;
    std::size_t sizes_[kSlots] = {};

    std::mutex mu_;
    std::condition_variable cv_;
    std::size_t head_ = 0;  // next slot to fill
    std::size_t count_ = 0;  // filled slots not yet written
    bool closing_ = false;
    bool filling_ = false;  // the slot at head_ is being filled (receiving thread only)
    std::optional<util::Error> error_;
    bool threaded_ = false;
    std::thread worker_;

    off_t written_ = 0;
    off_t writebackFrom_ = 0;

    // The flushing thread syncs the file whenever the writing thread has
    // added kFlushBytes since its last request.
    std::thread flusher_;
    std::mutex flushMu_;
    std::condition_variable flushCv_;
    off_t flushWanted_ = 0;  // written bytes the flusher is asked to cover
    off_t flushDone_ = 0;  // bytes covered by its last flush (flusher only)
    bool flushStop_ = false;
};

}  // namespace update
