// Optional shared libraries, opened with dlopen the first time a feature
// needs them, so that the executable's own start maps nothing but the C
// library: libcurl for the network, libcrypto for checksums, libjq for --jq.
// Each user keeps a small table of the functions it calls; all of them are
// looked up when the library opens, so a wrong library fails at once, naming
// the Debian package to install, instead of in the middle of a command.
#pragma once

#include <mutex>
#include <span>
#include <string>

#include "util/error.h"

namespace util {

// One function of a library: its name and the function pointer to fill.
struct LibraryFunction {
    const char* name;
    void* slot;  // address of a function pointer of the function's type
};

// What an optional library is and who needs it, for the error text.
struct LibraryInfo {
    const char* file;     // soname, e.g. "libcurl.so.4"
    const char* package;  // the Debian package that holds it
    const char* purpose;  // what needs it, e.g. "--jq needs the jq library"
};

// The library cannot be opened, or lacks one of the functions of its table:
// "<purpose> <file>, which could not be loaded (<detail>); install the
// Debian package <package>".
class LibraryMissingError : public ErrorNode {
public:
    LibraryMissingError(LibraryInfo info, std::string detail) : info_(info), detail_(std::move(detail)) {}
    std::string text() const override;
    const LibraryInfo& info() const { return info_; }
    // The loader's reason: dlerror's text, or the function not found.
    const std::string& detail() const { return detail_; }

private:
    LibraryInfo info_;
    std::string detail_;
};

// Opens info.file and fills every slot of functions. The library stays open
// for the life of the process (what it hands out may be in use anywhere).
// On failure no slot is to be used.
Status openLibrary(const LibraryInfo& info, std::span<const LibraryFunction> functions);

// A library opened at most once per process, on the first load().
class OptionalLibrary {
public:
    OptionalLibrary(LibraryInfo info, std::span<const LibraryFunction> functions) : info_(info), functions_(functions) {}
    // Opens the library on the first call (from any thread); every call
    // returns that first outcome.
    const Status& load() {
        std::call_once(once_, [this] { status_ = openLibrary(info_, functions_); });
        return status_;
    }

private:
    LibraryInfo info_;
    std::span<const LibraryFunction> functions_;
    std::once_flag once_;
    Status status_;
};

}  // namespace util
