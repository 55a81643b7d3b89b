// The credentials file: one JSON record in the configuration folder.
#pragma once

#include <optional>
#include <string>
#include <tuple>

#include "json/record.h"
#include "util/error.h"

namespace credentials {

struct Credentials {
    int64_t Version = 0;
    std::string Token;
    std::string APIURL;
    std::string LoginURL;
    std::string Workspace;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("version", &Credentials::Version), json::field("token", &Credentials::Token),
                          json::field("api_url", &Credentials::APIURL),
                          json::field("login_url", &Credentials::LoginURL, json::OmitEmpty),
                          json::field("workspace", &Credentials::Workspace)};
    }
};

// The variable whose token, when set and not empty, API commands send instead
// of the stored one (machines without a browser, CI jobs).
inline constexpr const char* kTokenVariable = "TRELLISFAB_TOKEN";

// Every operation works on the file "credentials.json" in configDir, the
// configuration folder the caller determined (config::ConfigDir).

// Path of the credentials file.
std::string Path(const std::string& configDir);
// No file: an empty optional and no error.
util::Result<std::optional<Credentials>> Load(const std::string& configDir);
// Atomically replaces the file (temp file, flush, rename). The file is
// always written 0600 (it holds a bearer token), new folders get 0700; the
// file-creation mask may remove further bits.
util::Status Save(const std::string& configDir, const Credentials& c);
// Removes the file; a missing file is success.
util::Status Delete(const std::string& configDir);

// The text stored under key in the file, or "" (no file, an unreadable file,
// a file that is not a JSON object, a value that is not a text). Unlike Load
// it forgives a broken file, so that an endpoint can still be chosen.
std::string storedField(const std::string& configDir, const std::string& key);

}  // namespace credentials
