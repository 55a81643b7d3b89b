// Errors are values. An Error is an immutable, shared node in a chain: each
// node has its own text and at most one cause. Wrapping puts "prefix: " in
// front of the cause's text and keeps the cause, so callers can search the
// chain for a particular kind of error (see Error::find).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace util {

class Error;

// One node of an error chain. Subclass it for errors that carry data
// (API errors, exit codes, ...).
class ErrorNode {
public:
    virtual ~ErrorNode() = default;
    // The full text of this error as it presents itself (for a wrapping
    // error this includes the cause's text).
    virtual std::string text() const = 0;
    // The wrapped cause, or nullptr.
    virtual const Error* cause() const { return nullptr; }
};

class Error {
public:
    explicit Error(std::shared_ptr<const ErrorNode> node) : node_(std::move(node)) {}

    std::string text() const { return node_->text(); }
    const Error* cause() const { return node_->cause(); }
    const ErrorNode& node() const { return *node_; }

    // This node as T, or nullptr (does not look at causes).
    template <class T>
    const T* as() const {
        return dynamic_cast<const T*>(node_.get());
    }

    // The first node of type T in the chain (this error first), or nullptr.
    template <class T>
    const T* find() const {
        for (const Error* e = this; e != nullptr; e = e->cause()) {
            if (const T* t = e->as<T>()) return t;
        }
        return nullptr;
    }

private:
    std::shared_ptr<const ErrorNode> node_;
};

// A plain error: its message is all of it, with no cause (util::wrap keeps
// a cause, WrappedError below).
class MessageError : public ErrorNode {
public:
    explicit MessageError(std::string msg) : msg_(std::move(msg)) {}
    std::string text() const override { return msg_; }

private:
    std::string msg_;
};

// "prefix: " + cause text, cause kept.
class WrappedError : public ErrorNode {
public:
    WrappedError(std::string prefix, Error cause) : prefix_(std::move(prefix)), cause_(std::move(cause)) {}
    std::string text() const override { return prefix_ + ": " + cause_.text(); }
    const Error* cause() const override { return &cause_; }
    const std::string& prefix() const { return prefix_; }

private:
    std::string prefix_;
    Error cause_;
};

inline Error makeError(std::string msg) { return Error(std::make_shared<MessageError>(std::move(msg))); }

template <class... Args>
Error errorf(fmt::format_string<Args...> f, Args&&... args) {
    return makeError(fmt::format(f, std::forward<Args>(args)...));
}

inline Error wrap(std::string prefix, Error cause) {
    return Error(std::make_shared<WrappedError>(std::move(prefix), std::move(cause)));
}

template <class T, class... A>
Error make(A&&... a) {
    return Error(std::make_shared<T>(std::forward<A>(a)...));
}

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string msg) { return std::unexpected<Error>(makeError(std::move(msg))); }

namespace detail {
// The value TF_TRY yields: moved out of a temporary Result, copied from a
// named one (the caller's variable keeps its value); nothing for a Status.
template <class R>
std::remove_cvref_t<decltype(*std::declval<R>())> tryValue(R&& r) {
    return *std::forward<R>(r);
}
}  // namespace detail

// Shorthand: propagate a failed Result/Status with a prefix.
template <class T>
std::unexpected<Error> failWrapped(std::string prefix, const Result<T>& r) {
    return std::unexpected<Error>(wrap(std::move(prefix), r.error()));
}

}  // namespace util

// TF_TRY(expr): the value of a Result (nothing for a Status); on failure the
// enclosing function returns the error as it is, chain and all. expr is
// evaluated once. Use it for plain propagation; where the caller adds
// context, util::wrap says so better. (A GNU statement expression, which
// g++ and clang both accept.)
#define TF_TRY(...)                                                             \
    __extension__({                                                             \
        auto&& tfTryResult_ = (__VA_ARGS__);                                    \
        using TfTryType_ = decltype(tfTryResult_);                              \
        if (!tfTryResult_) return ::util::fail(std::forward<TfTryType_>(tfTryResult_).error()); \
        ::util::detail::tryValue(std::forward<TfTryType_>(tfTryResult_));       \
    })
