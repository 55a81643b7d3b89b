// A text member of a record that needs no allocation of its own when it is
// decoded from an answer: it is then a view of the answer's bytes and shares
// the answer (which stays alive while any view of it does). A text that held
// escapes or invalid UTF-8, and any text a program sets, holds a copy of its
// own. Either way it is safe to copy and to keep: a BOM of 100,000 lines then
// costs its answer and the records, not a heap block per long text as well.
// As a record member it decodes from and encodes to a JSON string, like
// std::string.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace json {

class Text {
public:
    Text() = default;
    Text(const char* s) : Text(std::string_view(s)) {}
    Text(std::string_view s) { assign(std::string(s)); }
    Text(const std::string& s) { assign(std::string(s)); }
    Text(std::string&& s) { assign(std::move(s)); }

    // A view of bytes that owner keeps alive (the decoder's way in): a
    // string, or the mapping an answer was received in.
    static Text viewOf(std::string_view bytes, std::shared_ptr<const void> owner) {
        Text t;
        t.view_ = bytes;
        if (!bytes.empty()) t.owner_ = std::move(owner);
        return t;
    }

    std::string_view view() const { return view_; }
    operator std::string_view() const { return view_; }
    std::string str() const { return std::string(view_); }
    const char* data() const { return view_.data(); }
    std::size_t size() const { return view_.size(); }
    bool empty() const { return view_.empty(); }
    // Whether the bytes are a view of another text (an answer) rather than
    // a copy of this text's own.
    // (An own copy's owner points at its first byte; an answer's at its
    // start, where no JSON string's text can begin.)
    bool sharesItsBytes() const { return owner_ != nullptr && owner_.get() != view_.data(); }

    friend bool operator==(const Text& a, const Text& b) { return a.view_ == b.view_; }
    friend bool operator==(const Text& a, std::string_view b) { return a.view_ == b; }
    friend bool operator==(const Text& a, const char* b) { return a.view_ == std::string_view(b); }
    friend bool operator==(const Text& a, const std::string& b) { return a.view_ == std::string_view(b); }
    friend std::ostream& operator<<(std::ostream& os, const Text& t) { return os << t.view_; }

private:
    void assign(std::string&& s) {
        if (s.empty()) return;
        auto own = std::make_shared<const std::string>(std::move(s));
        view_ = *own;
        owner_ = std::shared_ptr<const void>(std::move(own), view_.data());
    }

    std::string_view view_;
    std::shared_ptr<const void> owner_;
};

}  // namespace json

template <>
struct fmt::formatter<json::Text> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(const json::Text& t, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(t.view(), ctx);
    }
};
