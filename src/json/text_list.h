// A list of texts kept in one buffer. A long list of short texts, such as a
// BOM line's reference designators, then costs its bytes and one offset per
// entry instead of a 32-byte string object each. As a record member it
// decodes from and encodes to a JSON array of strings, like
// std::vector<std::string>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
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

    // The most text a list holds in all: offsets are 32 bits wide (answers
    // are capped far below this).
    static constexpr size_t kMaxTextBytes = std::numeric_limits<uint32_t>::max();

    TextList() = default;
    TextList(std::initializer_list<std::string_view> items) {
        for (std::string_view s : items) (void)push_back(s);
    }

    size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    std::string_view operator[](size_t i) const {
        const size_t start = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(text_).substr(start, ends_[i] - start);
    }
    // Every entry's bytes, one after another.
    std::string_view joined() const { return text_; }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, ends_.size()); }

    // Appends s; false, with the list unchanged, when the list's text would
    // pass kMaxTextBytes.
    [[nodiscard]] bool push_back(std::string_view s) {
        if (s.size() > kMaxTextBytes - text_.size()) return false;
        text_.append(s);
        ends_.push_back(static_cast<uint32_t>(text_.size()));
        return true;
    }
    void reserve(size_t entries, size_t textBytes = 0) {
        ends_.reserve(entries);
        text_.reserve(textBytes);
    }

    bool operator==(const TextList&) const = default;

private:
    std::string text_;             // the entries, one after another
    std::vector<uint32_t> ends_;   // where each entry ends in text_
};

}  // namespace json
