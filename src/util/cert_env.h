// Extra certificates to trust, named the usual way: users behind
// intercepting proxies point SSL_CERT_FILE at a PEM bundle or SSL_CERT_DIR at
// a folder of hashed certificates. Unset or empty values count as absent.
#pragma once

#include <cstdlib>

namespace util {

struct CertificateEnvironment {
    const char* file = nullptr;    // SSL_CERT_FILE
    const char* folder = nullptr;  // SSL_CERT_DIR
};

inline CertificateEnvironment certificateEnvironment() {
    auto get = [](const char* name) -> const char* {
        const char* v = std::getenv(name);
        return v != nullptr && *v != '\0' ? v : nullptr;
    };
    return {get("SSL_CERT_FILE"), get("SSL_CERT_DIR")};
}

}  // namespace util
