// --jq: a jq expression applied to a command's JSON output, run by the jq
// library itself. The library is opened with dlopen the first time a filter
// is compiled, never before, so the executable does not depend on it and a
// run without --jq never touches it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "util/error.h"

namespace jq {

// The shared library opened for --jq, and the Debian package that holds it.
inline constexpr const char* kLibrary = "libjq.so.1";
inline constexpr const char* kPackage = "libjq1";

// The library cannot be opened, or lacks a function the filter calls.
class LibraryMissingError : public util::ErrorNode {
public:
    explicit LibraryMissingError(std::string detail) : detail_(std::move(detail)) {}
    std::string text() const override;
    const std::string& detail() const { return detail_; }

private:
    std::string detail_;
};

// The expression does not compile; the text is the library's own messages,
// one per line.
class CompileError : public util::ErrorNode {
public:
    explicit CompileError(std::string messages) : messages_(std::move(messages)) {}
    std::string text() const override { return messages_; }

private:
    std::string messages_;
};

// The expression failed on the input (error(...), a type mismatch), or the
// input is not JSON.
class RunError : public util::ErrorNode {
public:
    explicit RunError(std::string message) : message_(std::move(message)) {}
    std::string text() const override { return message_; }

private:
    std::string message_;
};

// A compiled expression. Move-only; owns its jq state.
class Filter {
public:
    // Opens `library` (once per process and name) and compiles expression.
    static util::Result<Filter> Compile(std::string_view expression, const char* library = kLibrary);

    ~Filter();
    Filter(Filter&&) noexcept;
    Filter& operator=(Filter&&) noexcept;

    // Runs the expression on one JSON text. Each result is written as
    // compact JSON on a line of its own (strings stay JSON strings, in
    // quotes); C1 control characters are escaped as well, so that no result
    // can drive the terminal. All or nothing: on an error no result is
    // returned.
    util::Result<std::string> Apply(std::string_view jsonText) const;

private:
    struct State;
    explicit Filter(std::unique_ptr<State> s);
    std::unique_ptr<State> state_;
};

}  // namespace jq
