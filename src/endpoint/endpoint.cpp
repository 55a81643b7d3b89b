#include "endpoint/endpoint.h"

#include "config/locations.h"
#include "credentials/credentials.h"

namespace endpoint {

namespace {

// The first non-empty source wins; an empty variable counts as unset. The
// file is read on every call, never cached.
std::string firstOf(const std::string& flagValue, const std::string& envValue, const std::string& configDir,
                    const char* key, std::string fallback) {
    if (!flagValue.empty()) return flagValue;
    if (!envValue.empty()) return envValue;
    if (!configDir.empty()) {
        if (auto v = credentials::storedField(configDir, key); !v.empty()) return v;
    }
    return fallback;
}

}  // namespace

std::string APIURL(const std::string& flagValue, const std::string& envValue, const std::string& configDir) {
    return firstOf(flagValue, envValue, configDir, "api_url", config::DefaultAPIURL());
}

std::string LoginURL(const std::string& flagValue, const std::string& envValue, const std::string& configDir) {
    return firstOf(flagValue, envValue, configDir, "login_url", config::DefaultLoginURL());
}

}  // namespace endpoint
