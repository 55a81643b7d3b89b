// --jq: a jq expression applied to a command's JSON output, run by the jq
// library itself. The library is opened with dlopen the first time a filter
// is compiled, never before, so the executable does not depend on it and a
// run without --jq never touches it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/library.h"

namespace jq {

// The shared library opened for --jq, and the Debian package that holds it.
inline constexpr const char* kLibrary = "libjq.so.1";
inline constexpr const char* kPackage = "libjq1";

// The library cannot be opened, or lacks a function the filter calls.
using LibraryMissingError = util::LibraryMissingError;

// The expression does not compile, or asks for modules (include, import):
// the text is the library's own messages, one per line, or ours.
class CompileError : public util::MessageError {
public:
    using util::MessageError::MessageError;
};

// The expression failed on the input (error(...), a type mismatch), or the
// input is not JSON.
class RunError : public util::MessageError {
public:
    using util::MessageError::MessageError;
};

// The expression stopped with halt_error: its text is the value it halted
// with (a string less one final line break, its control characters made
// visible as util::displayText does; anything else as compact JSON; null as
// nothing).
class HaltError : public util::MessageError {
public:
    using util::MessageError::MessageError;
};

// Receives one result line (line break included); a failure ends the run.
using ResultSink = std::function<util::Status(std::string_view line)>;

// A compiled expression. Move-only; owns its jq state.
class Filter {
public:
    // Opens `library` (once per process and name) and compiles expression
    // as a filter on its own: include and import are refused before the
    // library sees them, its module search path is empty, and ~/.jq is not
    // read. home is HOME as the run reads it (Env::getenv): the library
    // finds ~/.jq through the process's HOME, so that variable is unset
    // while the library compiles and then set to home again (left unset
    // when home is nullopt).
    static util::Result<Filter> Compile(std::string_view expression, const std::optional<std::string>& home,
                                        const char* library = kLibrary);

    ~Filter();
    Filter(Filter&&) noexcept;
    Filter& operator=(Filter&&) noexcept;

    // Runs the expression on one JSON text and hands each result to sink as
    // it comes, on a line of its own: a string as its text, anything else as
    // compact JSON (with the C1 controls escaped too, as the library leaves
    // them raw). forTerminal makes the control characters of a string's text
    // visible (util::displayText); otherwise the text is written as it is.
    // Results before a failure have been handed on already. halt ends the
    // results; halt_error ends them with a HaltError.
    util::Status Apply(std::string_view jsonText, bool forTerminal, const ResultSink& sink) const;

private:
    struct State;
    explicit Filter(std::unique_ptr<State> s);
    // After the last result: a HaltError when halt_error ended the run.
    util::Status halted() const;
    std::unique_ptr<State> state_;
};

}  // namespace jq
