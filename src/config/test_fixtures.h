// Fixtures for the configuration, credentials and auth tests: environment
// variables set for one test and restored afterwards, a temporary folder,
// and whole-file helpers.
#pragma once

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <cstdint>

#include "util/base64url.h"

namespace testfixtures {

// Sets (value) or unsets (nullopt) environment variables; restores the
// previous values at destruction.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars) {
        for (auto& [k, v] : vars) set(k, v);
    }
    ~ScopedEnv() {
        for (auto& [k, v] : saved_) {
            if (v) setenv(k.c_str(), v->c_str(), 1);
            else unsetenv(k.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const std::string& name, const std::optional<std::string>& value) {
        // Keeps the value from before the first change: with FOO=a outside, setting b and then c
        // still leaves a in the map to be restored.
        if (!saved_.count(name)) {
            const char* old = getenv(name.c_str());
            // nullopt means the variable was unset, which the destructor must tell apart from set
            // but empty.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/tf-test-XXXXXX";
        // mkdtemp writes the chosen name into tmpl itself, so this has to be a writable array. On
        // failure path_ stays empty and the destructor removes nothing.
        const char* p = mkdtemp(tmpl);
        path_ = p ? p : "";
    }
    ~TempDir() {
        if (path_.empty()) return;
        // FTW_DEPTH visits a folder after its contents, because remove() fails on a folder that is
        // not empty. FTW_PHYS does not follow links, so a link is removed and its target stays.
        nftw(
            path_.c_str(),
            [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    // The stream creates the file with the umask applied; chmod then sets the exact mode, also on
    // a file that existed before.
    chmod(path.c_str(), mode);
}

inline mode_t permBits(const std::string& path) {
    struct stat st {};
    // Cannot be mistaken for real permissions, as the mask below leaves at most 07777.
    if (stat(path.c_str(), &st) != 0) return static_cast<mode_t>(-1);
    return st.st_mode & 07777;
}

inline bool exists(const std::string& path) {
    struct stat st {};
    // lstat looks at the link itself, so a dangling link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

// Base64url without padding.
inline std::string base64URL(std::string_view in) { return util::base64urlEncode(in); }

// An unsigned token whose payload is the given JSON text.
inline std::string makeJWT(std::string_view payloadJSON) {
    // The third part is a fixed text; no signature is computed.
    return base64URL(R"({"alg":"none","typ":"JWT"})") + "." + base64URL(payloadJSON) + ".c2ln";
}

}  // namespace testfixtures
