#include "request.h"

#include <charconv>

#include "api/error.h"
#include "util/url.h"

namespace devserver {

using util::percentDecode;

std::optional<Params> parseForm(std::string_view q) {
    Params out;
    size_t i = 0;
    while (i <= q.size() && !q.empty()) {
        size_t amp = q.find('&', i);
        std::string_view pair = q.substr(i, amp == std::string_view::npos ? std::string_view::npos : amp - i);
        if (!pair.empty()) {
            size_t eq = pair.find('=');
            auto name = percentDecode(pair.substr(0, eq), true);
            auto value = percentDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
            if (!name || !value) return std::nullopt;
            out.emplace(std::move(*name), std::move(*value));
        }
        if (amp == std::string_view::npos) break;
        i = amp + 1;
    }
    return out;
}

std::optional<std::string> param(const Params& p, const std::string& name) {
    auto it = p.find(name);
    if (it == p.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> params(const Params& p, const std::string& name) {
    std::vector<std::string> out;
    auto [b, e] = p.equal_range(name);
    for (auto it = b; it != e; ++it) out.push_back(it->second);
    return out;
}

std::optional<int64_t> parseID(std::string_view s) {
    if (s.empty()) return std::nullopt;
    if (s[0] == '+') {
        s.remove_prefix(1);
        if (s.empty() || s[0] == '-' || s[0] == '+') return std::nullopt;
    }
    int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

util::Result<int64_t> pathID(const std::string& seg, const char* what) {
    auto id = parseID(seg);
    if (!id) return util::fail(badRequest(fmt::format("invalid {} id {:?}", what, seg)));
    return *id;
}

util::Result<Server::Target> parseTarget(const std::string& raw) {
    Server::Target t;
    auto q = raw.find('?');
    t.path = raw.substr(0, q);
    if (t.path.empty() || t.path[0] != '/') return util::fail(badRequest("request target must start with /"));
    size_t i = 1;
    while (true) {
        size_t slash = t.path.find('/', i);
        auto seg = percentDecode(std::string_view(t.path).substr(i, slash == std::string::npos ? std::string::npos : slash - i), false);
        if (!seg) return util::fail(badRequest("malformed percent-escape in the path"));
        t.segments.push_back(std::move(*seg));
        if (slash == std::string::npos) break;
        i = slash + 1;
    }
    if (q != std::string::npos) {
        auto query = parseForm(std::string_view(raw).substr(q + 1));
        if (!query) return util::fail(badRequest("malformed percent-escape in the query"));
        t.query = std::move(*query);
    }
    return t;
}

bool isStoragePath(const std::string& target) { return target.starts_with("/storage/"); }

std::string storageKey(const std::string& path) { return path.substr(path.find('/', 1) + 1); }

std::optional<uint64_t> contentLength(const httplib::Request& req) {
    if (!req.has_header("Content-Length")) return std::nullopt;
    std::string v = req.get_header_value("Content-Length");
    uint64_t n = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
    return n;
}

bool carriesBody(const httplib::Request& req) {
    auto n = contentLength(req);
    return (n && *n > 0) || req.has_header("Transfer-Encoding");
}

namespace {

std::string errorBody(std::string message, std::string code) {
    api::apiErrorBody body;
    body.Error = std::move(message);
    body.Code = std::move(code);
    return json::encode(body) + "\n";
}

}  // namespace

void sendError(httplib::Response& res, int status, const std::string& code, const std::string& message) {
    res.status = status;
    res.set_content(errorBody(message, code), kJSON);
}

void sendError(httplib::Response& res, const util::Error& err) {
    if (const auto* api = err.find<ApiError>()) {
        sendError(res, api->status(), api->code(), err.text());
        if (api->status() == 401) res.set_header("WWW-Authenticate", "Bearer realm=\"trellisfab\", error=\"invalid_token\"");
        return;
    }
    sendError(res, 500, "InternalError", err.text());
}

}  // namespace devserver
