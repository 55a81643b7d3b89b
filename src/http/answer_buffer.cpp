#include "http/answer_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "util/huge_pages.h"

namespace http {

namespace {

// Copied out of the mapping, and given back, this much at a time.
constexpr std::size_t kTakeStep = std::size_t{4} << 20;

}  // namespace

AnswerBuffer::AnswerBuffer(std::size_t cap) : cap_(cap) {}

AnswerBuffer::~AnswerBuffer() { unmap(); }

void AnswerBuffer::unmap() {
    if (map_ != nullptr) ::munmap(map_, mapBytes_);
    map_ = nullptr;
    mapBytes_ = 0;
    mapped_ = 0;
}

void AnswerBuffer::expect(std::size_t length) {
    if (map_ == nullptr && length <= cap_ && length > text_.capacity()) reserveText(length);
}

void AnswerBuffer::reserveText(std::size_t bytes) {
    // Exactly this much: a string's own reserve rounds a step of less than
    // its capacity again up to twice that capacity.
    std::string bigger;
    bigger.reserve(bytes);
    util::adviseHugePages(bigger.data(), bigger.capacity());
    bigger.append(text_);
    text_.swap(bigger);
}

std::size_t AnswerBuffer::size() const { return map_ != nullptr ? mapped_ : text_.size(); }

std::size_t AnswerBuffer::capacity() const { return map_ != nullptr ? mapBytes_ : text_.capacity(); }

bool AnswerBuffer::mapBody() {
    void* p = ::mmap(nullptr, cap_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    map_ = static_cast<char*>(p);
    mapBytes_ = cap_;
    util::adviseHugePages(map_, mapBytes_);
    std::memcpy(map_, text_.data(), text_.size());
    mapped_ = text_.size();
    std::string().swap(text_);
    return true;
}

bool AnswerBuffer::append(std::string_view bytes) {
    const std::size_t have = size();
    if (bytes.size() > cap_ - have) return false;
    const std::size_t need = have + bytes.size();
    if (map_ == nullptr && need > text_.capacity()) {
        if (need <= kStringBytes || !mapBody()) {
            // Doubling, but never past the cap: the last step takes what is
            // left up to it rather than twice the body.
            reserveText(std::min(std::max(need, text_.capacity() * 2), cap_));
        }
    }
    if (map_ != nullptr) {
        std::memcpy(map_ + mapped_, bytes.data(), bytes.size());
        mapped_ += bytes.size();
    } else {
        text_.append(bytes);
    }
    return true;
}

SharedBody AnswerBuffer::share() {
    if (map_ == nullptr) {
        auto text = std::make_shared<const std::string>(std::move(text_));
        text_ = std::string();
        const std::string_view bytes = *text;
        return {bytes, std::move(text)};
    }
    const std::size_t length = mapBytes_;
    std::shared_ptr<const void> owner(map_, [length](const void* p) { ::munmap(const_cast<void*>(p), length); });
    SharedBody out{std::string_view(map_, mapped_), std::move(owner)};
    map_ = nullptr;
    mapBytes_ = 0;
    mapped_ = 0;
    return out;
}

std::string AnswerBuffer::take() {
    if (map_ == nullptr) return std::move(text_);
    std::string out;
    out.reserve(mapped_);
    for (std::size_t at = 0; at < mapped_; at += kTakeStep) {
        const std::size_t n = std::min(kTakeStep, mapped_ - at);
        out.append(map_ + at, n);
        // The copied stretch is no longer needed: its pages go back now.
        ::madvise(map_ + at, n, MADV_DONTNEED);
    }
    unmap();
    return out;
}

util::Status AnswerSink::write(std::string_view chunk) {
    // The exchange counts the limit; the buffer holds the same cap.
    if (!buffer_.append(chunk)) return util::fail("answer buffer full");
    return {};
}

}  // namespace http
