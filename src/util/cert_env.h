// Extra certificates to trust, named the usual way: users behind
// intercepting proxies point SSL_CERT_FILE at a PEM bundle or SSL_CERT_DIR at
// a folder of hashed certificates. Unset or empty values count as absent.
#pragma once

#include <optional>
#include <string>

namespace util {

struct CertificateEnvironment {
    std::string file;    // SSL_CERT_FILE; empty: not set
    std::string folder;  // SSL_CERT_DIR; empty: not set
};

// The two variables as getenv (a name to its value, nullopt when unset)
// reports them.
template <class Getenv>
CertificateEnvironment certificateEnvironment(const Getenv& getenv) {
    auto get = [&](const char* name) {
        std::optional<std::string> v = getenv(name);
        return v ? std::move(*v) : std::string();
    };
    return {get("SSL_CERT_FILE"), get("SSL_CERT_DIR")};
}

}  // namespace util
