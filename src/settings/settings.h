// The settings file: the user's choices that outlive a login, such as the
// default workspace. It sits beside the credentials file but apart from it,
// because every login replaces the credentials whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace settings {

inline constexpr const char* kFileName = "config.json";
// The most a settings file may hold; a real one is a few lines.
inline constexpr size_t kMaxFileBytes = 64 * 1024;

// A key users may set, and the rule its value must meet.
struct Key {
    const char* name;
    const char* help;
    // "" when the value is acceptable, else the reason it is not.
    std::string (*check)(std::string_view value);
};

// The known keys, in the order `config list` shows them.
const std::vector<Key>& Keys();
// The key of that name, or an error naming the known keys.
util::Result<const Key*> FindKey(std::string_view name);

// A workspace slug as the API's query strings take it unescaped: ASCII
// letters, digits, '-', '_' and '.', at most 100 of them. "" when valid.
std::string checkWorkspaceSlug(std::string_view slug);

// Path of the settings file in the configuration folder dir.
std::string Path(const std::string& dir);

// The known keys that are set, with their values, in Keys() order. No file:
// none. A file that is no JSON object, or a known key whose value is not a
// valid text, is an error.
util::Result<std::vector<std::pair<std::string, std::string>>> List(const std::string& dir);
// The value of a known key, or nullopt when it is not set.
util::Result<std::optional<std::string>> Get(const std::string& dir, std::string_view key);
// Checks the value against the key's rule and stores it; the other members
// of the file, unknown ones included, are kept as they were.
util::Status Set(const std::string& dir, std::string_view key, const std::string& value);
// Removes the key; unsetting a key that is not set succeeds.
util::Status Unset(const std::string& dir, std::string_view key);

}  // namespace settings
