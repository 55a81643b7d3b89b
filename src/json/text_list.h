// A list of texts kept in one block: a head, one end offset per entry, then
// the text. A long list of short texts, such as a BOM line's reference
// designators, then costs its bytes and one offset per entry instead of a
// 32-byte string object each, and the list itself one pointer. A decoded
// list takes its block once, at its exact size. As a record member it
// decodes from and encodes to a JSON array of strings, like
// std::vector<std::string>.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace json {

class TextList {
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;

        const_iterator() = default;
        std::string_view operator*() const { return (*list_)[i_]; }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator old = *this;
            ++i_;
            return old;
        }
        bool operator==(const const_iterator& o) const { return i_ == o.i_; }

    private:
        friend class TextList;
        const_iterator(const TextList* list, size_t i) : list_(list), i_(i) {}
        const TextList* list_ = nullptr;
        size_t i_ = 0;
    };

    // The most text a list holds in all, and the most entries: offsets and
    // counts are 32 bits wide (answers are capped far below this).
    static constexpr size_t kMaxTextBytes = std::numeric_limits<uint32_t>::max();

    TextList() = default;
    TextList(std::initializer_list<std::string_view> items) {
        for (std::string_view s : items) (void)push_back(s);
    }
    TextList(const TextList& o) {
        if (o.head_ != nullptr) copyFrom(o, o.head_->count, o.head_->textBytes);
    }
    TextList(TextList&& o) noexcept : head_(o.head_) { o.head_ = nullptr; }
    TextList& operator=(const TextList& o) {
        if (this != &o) TextList(o).swap(*this);
        return *this;
    }
    TextList& operator=(TextList&& o) noexcept {
        TextList(std::move(o)).swap(*this);
        return *this;
    }
    ~TextList() { ::operator delete(head_); }
    void swap(TextList& o) noexcept { std::swap(head_, o.head_); }

    // The list of the texts in text that end at ends, in one block of
    // exactly their size (a decoded list: no room to grow into).
    static TextList of(std::string_view text, const std::vector<uint32_t>& ends) {
        TextList t;
        if (ends.empty()) return t;
        t.allocate(static_cast<uint32_t>(ends.size()), static_cast<uint32_t>(text.size()));
        std::memcpy(t.ends(), ends.data(), ends.size() * sizeof(uint32_t));
        if (!text.empty()) std::memcpy(t.text(), text.data(), text.size());
        t.head_->count = static_cast<uint32_t>(ends.size());
        t.head_->textBytes = static_cast<uint32_t>(text.size());
        return t;
    }

    size_t size() const { return head_ != nullptr ? head_->count : 0; }
    bool empty() const { return size() == 0; }
    std::string_view operator[](size_t i) const {
        const uint32_t* e = ends();
        const size_t start = i == 0 ? 0 : e[i - 1];
        return std::string_view(text() + start, e[i] - start);
    }
    // Every entry's bytes, one after another.
    std::string_view joined() const { return head_ != nullptr ? std::string_view(text(), head_->textBytes) : std::string_view(); }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }

    // Appends s; false, with the list unchanged, when the list's text would
    // pass kMaxTextBytes.
    [[nodiscard]] bool push_back(std::string_view s) {
        const size_t bytes = head_ != nullptr ? head_->textBytes : 0;
        const size_t count = size();
        if (s.size() > kMaxTextBytes - bytes || count == kMaxTextBytes) return false;
        if (head_ == nullptr || count == head_->capacity || s.size() > head_->textCapacity - bytes)
            grow(std::max<size_t>(count + 1, count * 2), std::max<size_t>(bytes + s.size(), bytes * 2));
        if (!s.empty()) std::memcpy(text() + bytes, s.data(), s.size());
        head_->textBytes = static_cast<uint32_t>(bytes + s.size());
        ends()[count] = head_->textBytes;
        ++head_->count;
        return true;
    }
    void reserve(size_t entries, size_t textBytes = 0) {
        if (entries > size_t{kMaxTextBytes}) entries = kMaxTextBytes;
        if (textBytes > size_t{kMaxTextBytes}) textBytes = kMaxTextBytes;
        if (entries == 0 && textBytes == 0) return;
        if (head_ == nullptr || entries > head_->capacity || textBytes > head_->textCapacity) grow(entries, textBytes);
    }

    friend bool operator==(const TextList& a, const TextList& b) {
        if (a.size() != b.size()) return false;
        if (a.empty()) return true;
        return a.head_->textBytes == b.head_->textBytes &&
               std::memcmp(a.ends(), b.ends(), a.size() * sizeof(uint32_t)) == 0 &&
               std::memcmp(a.text(), b.text(), a.head_->textBytes) == 0;
    }

private:
    // One block: this head, the end offsets, then the text.
    struct Head {
        uint32_t count;
        uint32_t capacity;
        uint32_t textBytes;
        uint32_t textCapacity;
    };
    uint32_t* ends() const { return reinterpret_cast<uint32_t*>(head_ + 1); }
    char* text() const { return reinterpret_cast<char*>(ends() + head_->capacity); }

    void allocate(uint32_t capacity, uint32_t textCapacity) {
        void* p = ::operator new(sizeof(Head) + size_t{capacity} * sizeof(uint32_t) + textCapacity);
        head_ = static_cast<Head*>(p);
        *head_ = Head{0, capacity, 0, textCapacity};
    }
    // Room for at least entries and textBytes, the entries kept.
    void grow(size_t entries, size_t textBytes) {
        TextList bigger;
        bigger.allocate(static_cast<uint32_t>(std::min<size_t>(std::max<size_t>({entries, size(), 4}), kMaxTextBytes)),
                        static_cast<uint32_t>(std::min<size_t>(
                            std::max<size_t>({textBytes, head_ != nullptr ? head_->textBytes : 0, 16}), kMaxTextBytes)));
        if (head_ != nullptr) {
            std::memcpy(bigger.ends(), ends(), size() * sizeof(uint32_t));
            std::memcpy(bigger.text(), text(), head_->textBytes);
            bigger.head_->count = head_->count;
            bigger.head_->textBytes = head_->textBytes;
        }
        swap(bigger);
    }
    void copyFrom(const TextList& o, uint32_t count, uint32_t textBytes) {
        allocate(count, textBytes);
        std::memcpy(ends(), o.ends(), size_t{count} * sizeof(uint32_t));
        std::memcpy(text(), o.text(), textBytes);
        head_->count = count;
        head_->textBytes = textBytes;
    }

    Head* head_ = nullptr;
};

}  // namespace json
