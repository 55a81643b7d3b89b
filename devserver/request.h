// What every handler of the development platform shares: the parsed request
// target, query parameters, ids from paths, and the answers (JSON records,
// error bodies). Private to the server: only its own files include it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

#include "json/record.h"
#include "server.h"
#include "store.h"
#include "util/error.h"

namespace devserver {

inline constexpr const char* kJSON = "application/json";

using Params = std::multimap<std::string, std::string>;

struct Server::Target {
    std::string path;                   // raw path
    std::vector<std::string> segments;  // decoded, without the leading empty one
    Params query;
};

// A form-encoded text (query or login form) as name/value pairs; nullopt
// when a percent-escape is malformed.
std::optional<Params> parseForm(std::string_view q);
// The first value of a parameter, and all of them.
std::optional<std::string> param(const Params& p, const std::string& name);
std::vector<std::string> params(const Params& p, const std::string& name);

// Whole-text decimal integer with an optional sign.
std::optional<int64_t> parseID(std::string_view s);
// The id in a path segment; 400 naming what it should identify otherwise.
util::Result<int64_t> pathID(const std::string& seg, const char* what);

util::Result<Server::Target> parseTarget(const std::string& raw);

bool isStoragePath(const std::string& target);
// The object key of a storage path: everything after its first segment, as sent.
std::string storageKey(const std::string& path);

// The Content-Length header as a number; nullopt when absent or malformed.
std::optional<uint64_t> contentLength(const httplib::Request& req);
bool carriesBody(const httplib::Request& req);

void sendError(httplib::Response& res, int status, const std::string& code, const std::string& message);
// An ApiError in the chain with its status and code, anything else as 500.
void sendError(httplib::Response& res, const util::Error& err);

template <class T>
void sendJSON(httplib::Response& res, int status, const T& value) {
    res.status = status;
    res.set_content(json::encode(value) + "\n", kJSON);
}

// An answer that can run to tens of megabytes (the BOM of a large board):
// sent as it is, from one copy of the text. Through set_content the HTTP
// library would compress it for any client that accepts brotli, at the
// slowest setting (minutes for 50 MB), and copy it once more.
template <class T>
void sendLargeJSON(httplib::Response& res, int status, const T& value) {
    auto text = std::make_shared<std::string>(json::encode(value));
    text->push_back('\n');
    res.status = status;
    res.set_content_provider(text->size(), kJSON, [text](size_t offset, size_t length, httplib::DataSink& sink) {
        return sink.write(text->data() + offset, std::min<size_t>(length, 1 << 16));
    });
}

// The result as JSON with the status, or its error.
template <class R>
void answer(httplib::Response& res, int status, const R& result) {
    if (!result) return sendError(res, result.error());
    sendJSON(res, status, *result);
}

template <class T>
util::Result<T> decodeBody(const util::Result<std::string>& body) {
    if (!body) return util::fail(body.error());
    auto v = json::decodeStrict<T>(*body);
    if (!v) return util::fail(badRequest("invalid request body: " + v.error().text()));
    return std::move(*v);
}

}  // namespace devserver
