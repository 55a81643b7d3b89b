#include "util/library.h"

#include <dlfcn.h>

#include <cstring>

#include <fmt/format.h>

namespace util {

std::string LibraryMissingError::text() const {
    // One format, not a chain of +: g++ 12 warns (-Warray-bounds) on such
    // chains of a literal and a string once they are inlined.
    return fmt::format("{} {}, which could not be loaded ({}); install the Debian package {}", info_.purpose, info_.file,
                       detail_, info_.package);
}

Status openLibrary(const LibraryInfo& info, std::span<const LibraryFunction> functions) {
    // Lazily bound, as the loader binds the libraries an executable names:
    // binding at once every function of libcurl's thirty-odd dependencies
    // made a network command's start a third slower. The table below is
    // what must be there, and it is checked now.
    void* handle = dlopen(info.file, RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        return fail(make<LibraryMissingError>(info, why != nullptr ? why : info.file));
    }
    for (const LibraryFunction& f : functions) {
        void* address = dlsym(handle, f.name);
        if (address == nullptr) {
            dlclose(handle);
            return fail(make<LibraryMissingError>(info, fmt::format("{} has no function {}", info.file, f.name)));
        }
        // POSIX makes a function's address from dlsym usable as a pointer
        // to that function; the slot holds one of the same size.
        std::memcpy(f.slot, &address, sizeof address);
    }
    return {};
}

}  // namespace util
