// A guard for tests that hand a named pipe to code that must not wait on it:
// should that code get stuck opening or reading the pipe, the guard opens and
// closes the pipe's writing end after a grace time (and again and again), so
// that the stuck reader sees the end of the file and the test fails instead
// of hanging the run.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

class PipeRescue {
public:
    explicit PipeRescue(std::string path, std::chrono::milliseconds grace = std::chrono::seconds(10))
        : path_(std::move(path)), grace_(grace), thread_([this] { run(); }) {}
    ~PipeRescue() {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    PipeRescue(const PipeRescue&) = delete;
    PipeRescue& operator=(const PipeRescue&) = delete;

    // True once a reader had to be freed.
    bool fired() const { return fired_; }

private:
    void run() {
        std::unique_lock lock(mu_);
        if (cv_.wait_for(lock, grace_, [this] { return stop_; })) return;
        while (!stop_) {
            // Succeeds only while someone has the pipe open for reading.
            int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                fired_ = true;
                ::close(fd);
            }
            cv_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; });
        }
    }

    std::string path_;
    std::chrono::milliseconds grace_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::atomic<bool> fired_ = false;
    std::thread thread_;
};

}  // namespace testsupport
