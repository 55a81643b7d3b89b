#include "cmd/capture_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

namespace cmd {

namespace {

constexpr std::size_t kFirstBytes = std::size_t{1} << 20;

}  // namespace

CaptureBuffer::~CaptureBuffer() {
    if (map_ != nullptr) ::munmap(map_, mapBytes_);
}

std::size_t CaptureBuffer::used() const {
    return map_ != nullptr ? static_cast<std::size_t>(pptr() - map_) : adopted_.size();
}

std::string_view CaptureBuffer::text() const {
    if (map_ == nullptr) return adopted_;
    return {map_, used()};
}

bool CaptureBuffer::adopt(std::string&& text) {
    if (used() != 0) return false;
    adopted_ = std::move(text);
    return true;
}

void CaptureBuffer::advance(std::size_t bytes) {
    // pbump takes an int: step there in pieces.
    for (std::size_t left = bytes; left > 0;) {
        const auto step = std::min<std::size_t>(left, 1u << 30);
        pbump(static_cast<int>(step));
        left -= step;
    }
}

bool CaptureBuffer::grow(std::size_t more) {
    const std::size_t used = this->used();
    if (more > SIZE_MAX / 2 - used) return false;
    std::size_t want = std::max(kFirstBytes, mapBytes_);
    while (want < used + more) want *= 2;
    if (want == mapBytes_) return true;
    void* p = map_ == nullptr
                  ? ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                  : ::mremap(map_, mapBytes_, want, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) return false;
    map_ = static_cast<char*>(p);
    mapBytes_ = want;
    if (!adopted_.empty()) {
        // Written to after a text was handed over: the text goes first.
        std::memcpy(map_, adopted_.data(), adopted_.size());
        std::string().swap(adopted_);
    }
    setp(map_, map_ + mapBytes_);
    advance(used);
    return true;
}

CaptureBuffer::int_type CaptureBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (!grow(mapBytes_ == 0 ? 1 : mapBytes_)) return traits_type::eof();
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize CaptureBuffer::xsputn(const char* s, std::streamsize n) {
    if (n <= 0) return 0;
    const auto bytes = static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(epptr() - pptr()) < bytes && !grow(bytes)) return 0;
    std::memcpy(pptr(), s, bytes);
    advance(bytes);
    return n;
}

}  // namespace cmd
