// An answer's body decoded while it arrives: a large answer whose length the
// head announces is received into one block of that length, and a second
// thread decodes the bytes already there while the rest comes, so that the
// decode costs little time past the transfer's own. Smaller answers, and
// those without a length, are collected whole as before.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "http/answer_buffer.h"
#include "http/exchange.h"
#include "json/record.h"
#include "util/error.h"

namespace client {

class ArrivingAnswer : public http::BodySink {
public:
    // Decodes the whole body's extent (bytes keeps owner alive) as arrival
    // tells it is there; true when it took the body. Runs in its own thread.
    using Decoder = std::function<bool(std::string_view bytes, std::shared_ptr<const void> owner, json::Arrival&)>;

    ArrivingAnswer(std::size_t cap, Decoder decoder);
    ~ArrivingAnswer() override;
    ArrivingAnswer(const ArrivingAnswer&) = delete;
    ArrivingAnswer& operator=(const ArrivingAnswer&) = delete;

    void expect(std::size_t length) override;
    util::Status write(std::string_view chunk) override;

    // Once the exchange is over. Whether the decoder took the whole body as
    // announced (a body cut short, or longer than announced, never counts):
    // otherwise the caller decodes share()'s bytes itself.
    bool decoded();
    // The body where it was received; the sink is empty afterwards.
    http::SharedBody share();
    // The body as a string (an error answer's).
    std::string take();

    // Answers shorter than this are decoded after they arrive: a thread
    // costs more than it would save.
    static constexpr std::size_t kMinBytes = std::size_t{1} << 20;

private:
    class Progress;
    // Ends the arrival (no more bytes for the decoder) and waits for the
    // decoding thread.
    void stop();

    std::size_t cap_;
    Decoder decoder_;
    http::AnswerSink plain_;  // bodies not decoded as they arrive
    // The block an arriving body is received in, its announced length, and
    // how much of it came.
    std::shared_ptr<char[]> block_;
    std::size_t length_ = 0;
    std::size_t received_ = 0;
    std::unique_ptr<Progress> progress_;
    std::thread thread_;
    bool arriving_ = false;  // the body goes to block_, and to the decoder
    bool written_ = false;   // some of the body went to plain_
    bool decoded_ = false;   // by the thread, read after it ended
};

}  // namespace client
