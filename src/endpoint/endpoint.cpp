#include "endpoint/endpoint.h"

#include <cstdlib>

#include "config/config.h"
#include "credentials/credentials.h"

namespace endpoint {

namespace {

// The first non-empty source wins; an empty variable counts as unset. The
// file is read on every call, never cached.
std::string firstOf(const std::string& flagValue, const char* envName, const char* key, std::string fallback) {
    if (!flagValue.empty()) return flagValue;
    if (const char* v = std::getenv(envName); v != nullptr && *v != '\0') return v;
    if (auto v = credentials::storedField(key); !v.empty()) return v;
    return fallback;
}

}  // namespace

std::string APIURL(const std::string& flagValue) {
    return firstOf(flagValue, "TRELLISFAB_API_URL", "api_url", config::DefaultAPIURL());
}

std::string LoginURL(const std::string& flagValue) {
    return firstOf(flagValue, "TRELLISFAB_LOGIN_URL", "login_url", config::DefaultLoginURL());
}

}  // namespace endpoint
