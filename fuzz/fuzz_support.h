// What the fuzz targets share: a scratch folder for the targets that read
// files, and a check that turns a broken promise into a crash libFuzzer
// keeps as a reproducer.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace fuzzsupport {

[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "fuzz check failed: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

inline void check(bool ok, const char* what, std::string_view detail = {}) {
    if (!ok) fail(what, detail);
}

// A fresh folder, on tmpfs where there is one (each run writes and syncs a
// file), removed when the process ends normally. The name is never freed:
// the removal runs after static objects are gone.
inline const std::string& scratchDir() {
    static const std::string& dir = *new std::string([] {
        std::string base = "/dev/shm";
        struct stat st {};
        if (stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || access(base.c_str(), W_OK) != 0) {
            const char* t = std::getenv("TMPDIR");
            base = t != nullptr && *t != '\0' ? t : "/tmp";
        }
        std::string tmpl = base + "/trellisfab-fuzz.XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) fail("mkdtemp", tmpl);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratchDir(), ec);
        });
        return tmpl;
    }());
    return dir;
}

}  // namespace fuzzsupport
