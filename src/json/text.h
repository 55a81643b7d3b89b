// A text member of a record that needs no allocation of its own when it is
// decoded from an answer: it is then a view of the answer's bytes and shares
// the answer (which stays alive while any view of it does). A text that held
// escapes or invalid UTF-8, and any text a program sets, holds a copy of its
// own. Either way it is safe to copy and to keep: a BOM of 100,000 lines then
// costs its answer and the records, not a heap block per long text as well.
// As a record member it decodes from and encodes to a JSON string, like
// std::string.
//
// A text is 16 bytes: the block its bytes live in (one per answer, or a copy
// of its own with the bytes right after the block's header), and where in
// the block and how long, 32 bits each (or, for a view of bytes someone else
// keeps alive, their address and length). The block counts its holders itself,
// so a copy costs one count, not a shared_ptr's two words.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace json {

// The bytes texts are views of, and how many texts (and readers) hold them.
class TextBlock {
public:
    TextBlock(const TextBlock&) = delete;
    TextBlock& operator=(const TextBlock&) = delete;

    // A block for bytes that owner keeps alive (a string, or the mapping an
    // answer was received in), with one holder: the caller.
    static TextBlock* forAnswer(std::string_view bytes, std::shared_ptr<const void> owner);

    void hold(std::size_t n = 1) noexcept { refs_.fetch_add(n, std::memory_order_relaxed); }
    void drop(std::size_t n = 1) noexcept {
        if (refs_.fetch_sub(n, std::memory_order_acq_rel) == n) release_(this);
    }
    const char* base() const noexcept { return base_; }
    bool isAnswer() const noexcept { return release_ == &releaseAnswer; }

private:
    friend class Text;
    using Release = void (*)(TextBlock*);
    TextBlock(const char* base, Release release) : base_(base), release_(release) {}
    ~TextBlock() = default;

    struct Answer;
    static void releaseAnswer(TextBlock* b);
    // A text's own copy: the header, then the bytes, in one allocation.
    static TextBlock* copyOf(std::string_view s) {
        void* p = ::operator new(sizeof(TextBlock) + s.size());
        char* bytes = static_cast<char*>(p) + sizeof(TextBlock);
        std::memcpy(bytes, s.data(), s.size());
        return ::new (p) TextBlock(bytes, &releaseCopy);
    }
    static void releaseCopy(TextBlock* b) {
        b->~TextBlock();
        ::operator delete(static_cast<void*>(b));
    }

    std::atomic<std::size_t> refs_{1};
    const char* base_;
    Release release_;
};

struct TextBlock::Answer : TextBlock {
    Answer(const char* base, std::shared_ptr<const void> o) : TextBlock(base, &releaseAnswer), owner(std::move(o)) {}
    std::shared_ptr<const void> owner;
};

inline TextBlock* TextBlock::forAnswer(std::string_view bytes, std::shared_ptr<const void> owner) {
    return new Answer(bytes.data(), std::move(owner));
}
inline void TextBlock::releaseAnswer(TextBlock* b) { delete static_cast<Answer*>(b); }

class Text {
public:
    // The longest text, and the farthest into its block one can start.
    static constexpr std::size_t kMaxBytes = std::numeric_limits<uint32_t>::max();

    Text() = default;
    Text(const char* s) : Text(std::string_view(s)) {}
    Text(std::string_view s) { assign(s); }
    Text(const std::string& s) { assign(s); }
    Text(const Text& o) noexcept : block_(o.block_), offset_(o.offset_), size_(o.size_) {
        if (counted()) block_->hold();
    }
    Text(Text&& o) noexcept : block_(std::exchange(o.block_, nullptr)), offset_(o.offset_), size_(std::exchange(o.size_, 0)) {}
    Text& operator=(const Text& o) noexcept {
        Text(o).swap(*this);
        return *this;
    }
    Text& operator=(Text&& o) noexcept {
        Text(std::move(o)).swap(*this);
        return *this;
    }
    ~Text() {
        if (counted()) block_->drop();
    }

    // A view of bytes inside block (which must hold them), counted as one
    // more holder of it. A view too far into the block for 32 bits is a copy.
    static Text viewOf(std::string_view bytes, TextBlock& block) {
        block.hold();
        return adopt(bytes, block);
    }
    // A view of bytes that the caller keeps alive for as long as the text
    // and its copies live (no one counts them).
    static Text viewOf(std::string_view bytes, std::nullptr_t) {
        Text t;
        if (bytes.empty()) return t;
        if (bytes.size() > kMaxBytes) throw std::length_error("json::Text longer than 4 GiB");
        t.block_ = reinterpret_cast<TextBlock*>(const_cast<char*>(bytes.data()));
        t.offset_ = kUnowned;
        t.size_ = static_cast<uint32_t>(bytes.size());
        return t;
    }
    // The same, taking over one holding of block that the caller has
    // already counted (a reader counts many at once).
    static Text adopt(std::string_view bytes, TextBlock& block) {
        Text t;
        const auto offset = static_cast<std::size_t>(bytes.data() - block.base());
        if (bytes.empty() || offset >= kUnowned || bytes.size() > kMaxBytes) {
            block.drop();
            if (!bytes.empty()) t.assign(bytes);
            return t;
        }
        t.block_ = &block;
        t.offset_ = static_cast<uint32_t>(offset);
        t.size_ = static_cast<uint32_t>(bytes.size());
        return t;
    }

    std::string_view view() const noexcept { return std::string_view(data(), size_); }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }
    const char* data() const noexcept {
        if (block_ == nullptr) return "";
        return offset_ == kUnowned ? reinterpret_cast<const char*>(block_) : block_->base() + offset_;
    }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    // Whether the bytes are a view of another text (an answer) rather than
    // a copy of this text's own.
    bool sharesItsBytes() const noexcept { return counted() && block_->isAnswer(); }

    void swap(Text& o) noexcept {
        std::swap(block_, o.block_);
        std::swap(offset_, o.offset_);
        std::swap(size_, o.size_);
    }

    friend bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }
    friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const Text& a, const char* b) { return a.view() == std::string_view(b); }
    friend bool operator==(const Text& a, const std::string& b) { return a.view() == std::string_view(b); }
    friend std::ostream& operator<<(std::ostream& os, const Text& t) { return os << t.view(); }

private:
    void assign(std::string_view s) {
        if (s.empty()) return;
        if (s.size() > kMaxBytes) throw std::length_error("json::Text longer than 4 GiB");
        block_ = TextBlock::copyOf(s);
        size_ = static_cast<uint32_t>(s.size());
    }

    // An offset no counted view has: block_ is then the first byte of an
    // uncounted view.
    static constexpr uint32_t kUnowned = std::numeric_limits<uint32_t>::max();
    bool counted() const noexcept { return block_ != nullptr && offset_ != kUnowned; }

    TextBlock* block_ = nullptr;
    uint32_t offset_ = 0;
    uint32_t size_ = 0;
};

}  // namespace json

template <>
struct fmt::formatter<json::Text> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(const json::Text& t, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(t.view(), ctx);
    }
};
