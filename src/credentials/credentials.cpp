#include "credentials/credentials.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "util/os_error.h"
#include "util/private_file.h"

namespace credentials {

namespace {

constexpr const char* kFileName = "credentials.json";

// "<op> <path>: <reason>".
util::Error osError(std::string_view op, std::string_view path, int err) {
    return util::errorf("{} {}: {}", op, path, util::osErrorText(err));
}

}  // namespace

std::string Path(const std::string& configDir) { return configDir + "/" + kFileName; }

util::Result<std::optional<Credentials>> Load(const std::string& configDir) {
    if (auto safe = util::checkNotWritableByOthers(Path(configDir)); !safe) return std::unexpected(safe.error());
    int openErrno = 0;
    auto data = util::readRegularFile(Path(configDir), openErrno);
    if (!data) {
        if (openErrno == ENOENT) return std::optional<Credentials>{};
        return std::unexpected(data.error());
    }
    auto c = json::decodeStrict<Credentials>(*data);
    if (!c) return std::unexpected(c.error());
    return std::optional<Credentials>(std::move(*c));
}

util::Status Save(const std::string& configDir, const Credentials& c) {
    TF_TRY(util::mkdirAll(configDir, 0700));
    std::string data = json::encodeIndent(c) + "\n";
    return util::replaceFile(configDir, kFileName, data);
}

std::string storedField(const std::string& configDir, const std::string& key) {
    // A file others could have planted chooses no endpoint.
    if (!util::checkNotWritableByOthers(Path(configDir))) return "";
    int openErrno = 0;
    auto data = util::readRegularFile(Path(configDir), openErrno);
    if (!data) return "";
    auto doc = json::detail::parseFirst(*data, true);
    if (!doc || !doc->is_object()) return "";
    auto it = doc->find(key);
    if (it == doc->end() || !it->is_string()) return "";
    return it->get<std::string>();
}

util::Status Delete(const std::string& configDir) {
    const std::string path = Path(configDir);
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(osError("remove", path, errno));
    // Copies of the token that a killed save left go with it.
    util::removeStaleCopies(configDir, kFileName);
    return {};
}

}  // namespace credentials
