#include "settings/settings.h"

#include <cerrno>

#include <fmt/format.h>

#include "json/record.h"
#include "util/private_file.h"
#include "util/text.h"

namespace settings {

namespace {

std::string knownKeyNames() {
    std::string names;
    for (const Key& k : Keys()) names += (names.empty() ? "" : ", ") + std::string(k.name);
    return names;
}

// The file as a JSON object; a missing file is an empty object.
util::Result<json::Value> loadObject(const std::string& dir) {
    TF_TRY(util::checkNotWritableByOthers(Path(dir)));
    int openErrno = 0;
    auto data = util::readRegularFile(Path(dir), openErrno, kMaxFileBytes);
    if (!data) {
        if (openErrno == ENOENT) return json::Value::object();
        return util::fail(data.error());
    }
    if (util::trim(*data, " \t\r\n").empty()) return json::Value::object();
    auto doc = json::detail::parseFirst(*data, true);
    if (!doc) return util::fail(util::wrap(Path(dir), doc.error()));
    if (!doc->is_object()) return util::fail(util::errorf("{}: not a JSON object", Path(dir)));
    return std::move(*doc);
}

// The stored value of a known key, checked as `config set` checks it, so
// that a hand-edited file cannot smuggle a value in.
util::Result<std::optional<std::string>> valueOf(const std::string& dir, const json::Value& doc, const Key& key) {
    auto it = doc.find(key.name);
    if (it == doc.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return util::fail(util::errorf("{}: {} must be a text", Path(dir), key.name));
    const std::string& v = it->get_ref<const std::string&>();
    if (std::string why = key.check(v); !why.empty())
        return util::fail(util::errorf("{}: {}: {}", Path(dir), key.name, why));
    return std::optional<std::string>(v);
}

util::Status store(const std::string& dir, const json::Value& doc) {
    TF_TRY(util::mkdirAll(dir, 0700));
    return util::replaceFile(dir, kFileName, json::encodeIndent(doc) + "\n");
}

}  // namespace

std::string checkWorkspaceSlug(std::string_view slug) {
    if (slug.empty()) return "a workspace slug cannot be empty";
    if (slug.size() > 100) return "a workspace slug has at most 100 characters";
    for (char ch : slug) {
        const bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                        ch == '-' || ch == '_' || ch == '.';
        if (!ok)
            return fmt::format("invalid workspace slug {}: only ASCII letters, digits, '-', '_' and '.' are allowed",
                               util::quote(slug));
    }
    return "";
}

const std::vector<Key>& Keys() {
    static const std::vector<Key> keys{
        {"workspace", "the workspace commands use when --workspace is not given", &checkWorkspaceSlug},
    };
    return keys;
}

util::Result<const Key*> FindKey(std::string_view name) {
    for (const Key& k : Keys())
        if (name == k.name) return &k;
    return util::fail(util::errorf("unknown setting {} (known: {})", util::quote(name), knownKeyNames()));
}

std::string Path(const std::string& dir) { return dir + "/" + kFileName; }

util::Result<std::vector<std::pair<std::string, std::string>>> List(const std::string& dir) {
    auto doc = TF_TRY(loadObject(dir));
    std::vector<std::pair<std::string, std::string>> out;
    for (const Key& k : Keys()) {
        auto v = TF_TRY(valueOf(dir, doc, k));
        if (v) out.emplace_back(k.name, *v);
    }
    return out;
}

util::Result<std::optional<std::string>> Get(const std::string& dir, std::string_view key) {
    auto k = TF_TRY(FindKey(key));
    auto doc = TF_TRY(loadObject(dir));
    return valueOf(dir, doc, *k);
}

util::Status Set(const std::string& dir, std::string_view key, const std::string& value) {
    auto k = TF_TRY(FindKey(key));
    if (std::string why = k->check(value); !why.empty()) return util::fail(why);
    auto doc = TF_TRY(loadObject(dir));
    doc[k->name] = value;
    return store(dir, doc);
}

util::Status Unset(const std::string& dir, std::string_view key) {
    auto k = TF_TRY(FindKey(key));
    auto doc = TF_TRY(loadObject(dir));
    if (doc.erase(k->name) == 0) return {};
    return store(dir, doc);
}

}  // namespace settings
