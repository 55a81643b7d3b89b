// The body of an answer while it arrives, bounded by a cap on its size.
//
// A string that grows by doubling holds its old and its new storage at once
// while it moves, so a body near the cap cost twice the cap. Here a body that
// outgrows a small start moves once into an anonymous mapping as long as the
// cap, which the kernel backs only where it is written: it grows in place,
// and the memory held follows the body's size up to the cap itself.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "http/exchange.h"

namespace http {

// A body handed over where it was received: bytes stays valid while any
// copy of owner lives.
struct SharedBody {
    std::string_view bytes;
    std::shared_ptr<const void> owner;
};

class AnswerBuffer {
public:
    explicit AnswerBuffer(std::size_t cap);
    ~AnswerBuffer();
    AnswerBuffer(const AnswerBuffer&) = delete;
    AnswerBuffer& operator=(const AnswerBuffer&) = delete;

    // The length the answer announced: its room is taken at once when it is
    // within the cap.
    void expect(std::size_t length);
    // Adds bytes at the end; false, with nothing added, when the body would
    // pass the cap.
    bool append(std::string_view bytes);
    std::size_t size() const;
    // The most memory the body may take without moving again: never more
    // than the cap.
    std::size_t capacity() const;
    // The whole body; the buffer is empty afterwards. A mapped body is given
    // back piece by piece as it is copied out, so that the two copies never
    // stand whole side by side.
    std::string take();
    // The whole body without a copy: the string or the mapping it grew in
    // goes to the owner. The buffer is empty afterwards.
    SharedBody share();

    // Bodies up to this size stay in a string (most answers are small).
    static constexpr std::size_t kStringBytes = std::size_t{1} << 20;

private:
    bool mapBody();
    void reserveText(std::size_t bytes);
    void unmap();

    std::size_t cap_;
    std::string text_;  // the body until it is mapped
    char* map_ = nullptr;
    std::size_t mapBytes_ = 0;
    std::size_t mapped_ = 0;  // bytes of the body in the mapping
};

// A sink that collects the body in an AnswerBuffer with the request's cap.
class AnswerSink : public BodySink {
public:
    explicit AnswerSink(std::size_t cap) : buffer_(cap) {}
    void expect(std::size_t length) override { buffer_.expect(length); }
    util::Status write(std::string_view chunk) override;
    std::string take() { return buffer_.take(); }
    SharedBody share() { return buffer_.share(); }

private:
    AnswerBuffer buffer_;
};

}  // namespace http
