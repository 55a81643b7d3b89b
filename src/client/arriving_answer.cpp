#include "client/arriving_answer.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>

#include "util/huge_pages.h"

namespace client {

// How far the bytes are, between the thread that receives them and the one
// that decodes them. The decoder is woken only once what it waits for is
// there, not at every chunk.
class ArrivingAnswer::Progress : public json::Arrival {
public:
    void arrived(std::size_t have) {
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            have_ = have;
            wake = waiting_ && have_ >= want_;
        }
        if (wake) ready_.notify_one();
    }
    void end() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ended_ = true;
        }
        ready_.notify_one();
    }
    std::size_t waitFor(std::size_t want) override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (have_ < want && !ended_) {
            want_ = want;
            waiting_ = true;
            ready_.wait(lock, [&] { return have_ >= want_ || ended_; });
            waiting_ = false;
        }
        return have_;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::size_t have_ = 0;
    std::size_t want_ = 0;
    bool waiting_ = false;
    bool ended_ = false;
};

ArrivingAnswer::ArrivingAnswer(std::size_t cap, Decoder decoder)
    : cap_(cap), decoder_(std::move(decoder)), plain_(cap) {}

ArrivingAnswer::~ArrivingAnswer() { stop(); }

void ArrivingAnswer::stop() {
    if (progress_ != nullptr) progress_->end();
    if (thread_.joinable()) thread_.join();
}

void ArrivingAnswer::expect(std::size_t length) {
    if (arriving_ || written_ || length < kMinBytes || length > cap_) {
        if (!arriving_) plain_.expect(length);
        return;
    }
    std::shared_ptr<char[]> block(new (std::nothrow) char[length]);
    if (block == nullptr) {
        plain_.expect(length);
        return;
    }
    util::adviseHugePages(block.get(), length);
    auto progress = std::make_unique<Progress>();
    const std::string_view whole(block.get(), length);
    std::shared_ptr<const void> owner = block;
    try {
        thread_ = std::thread([this, whole, owner, arrival = progress.get()] {
            try {
                decoded_ = decoder_(whole, owner, *arrival);
            } catch (const std::bad_alloc&) {
                decoded_ = false;  // the caller's own decode then says what ran out
            }
        });
    } catch (const std::system_error&) {
        plain_.expect(length);  // no thread: decoded once it is all there
        return;
    }
    block_ = std::move(block);
    length_ = length;
    progress_ = std::move(progress);
    arriving_ = true;
}

util::Status ArrivingAnswer::write(std::string_view chunk) {
    if (!arriving_) {
        written_ = true;
        return plain_.write(chunk);
    }
    if (chunk.size() > length_ - received_) {
        // More than announced: not this sink's business to guess; the body
        // is collected whole and decoded after.
        stop();
        arriving_ = false;
        written_ = true;
        auto st = plain_.write(std::string_view(block_.get(), received_));
        block_.reset();
        if (!st) return st;
        return plain_.write(chunk);
    }
    std::memcpy(block_.get() + received_, chunk.data(), chunk.size());
    received_ += chunk.size();
    progress_->arrived(received_);
    return {};
}

bool ArrivingAnswer::decoded() {
    stop();
    return arriving_ && decoded_ && received_ == length_;
}

http::SharedBody ArrivingAnswer::share() {
    stop();
    if (!arriving_ || block_ == nullptr) return plain_.share();
    http::SharedBody out{std::string_view(block_.get(), received_), std::shared_ptr<const void>(block_)};
    block_.reset();
    return out;
}

std::string ArrivingAnswer::take() {
    stop();
    if (!arriving_ || block_ == nullptr) return plain_.take();
    std::string out(block_.get(), received_);
    block_.reset();
    return out;
}

}  // namespace client
