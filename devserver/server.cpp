/*
 * Runs the local HTTP API over the store, the object storage and the release file. Server::Open
 * checks the configuration, loads state and binds the port; Run then serves until Stop. A request
 * passes precheck before its body is read, then handle, which parses the target and calls route.
 * The route table picks a Handlers function and decides whether authenticate runs first. Handlers
 * share a Call and answer through it. Thread-local flags tell handle whether the body was
 * consumed, so that it can drain the rest or close the connection.
 */
#include "server.h"

#include <algorithm>
#include <chrono>
#include <charconv>
#include <thread>

#include <httplib.h>

#include "api/error.h"
#include "importer.h"
#include "login.h"
#include "seed.h"

#include "util/text.h"
#include "util/url.h"

namespace devserver {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kJSON = "application/json";
// The login form posts to these two paths, so they must match the approve and deny rows in
// Route::table.
constexpr const char* kApprovePath = "/platform/v1/auth/cli/approve";
constexpr const char* kDenyPath = "/platform/v1/auth/cli/deny";

// When the request being served on this thread started (for the log line).
thread_local std::optional<Clock::time_point> requestStart;
// Whether the handler on this thread read the request body.
thread_local bool bodyRead = false;
// Whether reading stopped before the end of the body.
thread_local bool bodyCut = false;

void markStart() {
    if (!requestStart) requestStart = Clock::now();
}

using util::percentDecode;

using Params = std::multimap<std::string, std::string>;

// Splits at & and decodes names and values after the split, so an encoded & stays inside its
// value. a=1&b&&a=2 gives a twice, with 1 and 2, and b with an empty value; the empty piece is
// skipped. One malformed escape rejects the whole text with nullopt, while empty input gives an
// empty map.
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

// Whole-text decimal integer with an optional sign.
std::optional<int64_t> parseID(std::string_view s) {
    if (s.empty()) return std::nullopt;
    // from_chars accepts a minus but no plus, so one plus is removed here and a second sign after
    // it is refused: +5 gives 5, +-5 gives nullopt.
    if (s[0] == '+') {
        s.remove_prefix(1);
        if (s.empty() || s[0] == '-' || s[0] == '+') return std::nullopt;
    }
    int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

std::string errorBody(std::string message, std::string code) {
    api::apiErrorBody body;
    body.Error = std::move(message);
    body.Code = std::move(code);
    return json::encode(body) + "\n";
}

void sendError(httplib::Response& res, int status, const std::string& code, const std::string& message) {
    res.status = status;
    res.set_content(errorBody(message, code), kJSON);
}

void sendError(httplib::Response& res, const util::Error& err) {
    // Looks for an ApiError in the error to get status and code; other errors become a 500. The
    // message is the text of err in both cases.
    if (const auto* api = err.find<ApiError>()) {
        sendError(res, api->status(), api->code(), err.text());
        if (api->status() == 401) res.set_header("WWW-Authenticate", "Bearer realm=\"trellisfab\", error=\"invalid_token\"");
        return;
    }
    sendError(res, 500, "InternalError", err.text());
}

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
    // The provider runs after the handler has returned, so the lambda shares ownership of the
    // text.
    auto text = std::make_shared<std::string>(json::encode(value));
    text->push_back('\n');
    res.status = status;
    res.set_content_provider(text->size(), kJSON, [text](size_t offset, size_t length, httplib::DataSink& sink) {
        // The library calls again with a higher offset until the full length is sent; 150000 bytes
        // go out as 65536, 65536 and 18928.
        return sink.write(text->data() + offset, std::min<size_t>(length, 1 << 16));
    });
}

// The request target for the log: the query without its signature.
std::string logTarget(const std::string& target) {
    auto q = target.find('?');
    if (q == std::string::npos) return target;
    std::string out = target.substr(0, q);
    std::string_view query = std::string_view(target).substr(q + 1);
    // Becomes & after the first kept piece, so no question mark is left when everything is
    // dropped: /storage/k?expires=9&sig=ab is logged as /storage/k?expires=9, and /x?sig=ab as /x.
    char sep = '?';
    size_t i = 0;
    while (i <= query.size()) {
        size_t amp = query.find('&', i);
        std::string_view pair = query.substr(i, amp == std::string_view::npos ? std::string_view::npos : amp - i);
        if (!pair.starts_with("sig=") && !pair.starts_with("token=") && !pair.empty()) {
            out += sep;
            out += pair;
            sep = '&';
        }
        if (amp == std::string_view::npos) break;
        i = amp + 1;
    }
    return out;
}

std::string durationText(Clock::duration d) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    if (us < 1000) return fmt::format("{}µs", us);
    if (us < 1'000'000) return fmt::format("{:.1f}ms", static_cast<double>(us) / 1000.0);
    return fmt::format("{:.2f}s", static_cast<double>(us) / 1e6);
}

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
    // A chunked body announces no length, so the Transfer-Encoding header alone counts as a body.
    return (n && *n > 0) || req.has_header("Transfer-Encoding");
}

}  // namespace

struct Server::Target {
    // Kept undecoded because storageKey cuts the object key from it and the signature is checked
    // against the key as sent.
    std::string path;                   // raw path
    // /v1/projects/7 gives v1, projects and 7; the bare / gives one empty segment, which the index
    // row matches.
    std::vector<std::string> segments;  // decoded, without the leading empty one
    Params query;
};

namespace {

util::Result<Server::Target> parseTarget(const std::string& raw);

}  // namespace

bool isLoopbackHost(const std::string& host) {
    if (host == "localhost" || host == "::1" || host == "[::1]") return true;
    // 127.0.0.0/8 in dotted decimal.
    int parts = 0;
    size_t i = 0;
    int first = -1;
    while (i <= host.size()) {
        size_t dot = host.find('.', i);
        std::string_view part = std::string_view(host).substr(i, dot == std::string::npos ? std::string::npos : dot - i);
        // These conditions also keep std::stoi from throwing on the next line.
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos) return false;
        int v = std::stoi(std::string(part));
        if (v > 255) return false;
        if (parts == 0) first = v;
        ++parts;
        if (dot == std::string::npos) break;
        i = dot + 1;
    }
    return parts == 4 && first == 127;
}

// Members are initialised in the order the class declares them, not the order written here, so
// config_ has to be declared before tokens_ and tokens_ before urlSigner_. Storage URLs are signed
// with a derived key, not with the token secret itself.
Server::Server(Config config)
    : config_(std::move(config)),
      catalogue_(Catalogue::Generate()),
      tokens_(config_.tokenSecret),
      urlSigner_(tokens_.DeriveKey("trellisfab-devserver storage urls")) {}

Server::~Server() {
    Stop();
}

// Does the work that can fail before serving starts: it checks the configuration, opens the object
// storage, loads the state, opens the release and binds the port. An early return destroys the
// half-built server, whose Stop finds http_ null and does nothing.
util::Result<std::unique_ptr<Server>> Server::Open(Config config) {
    if (config.tokenSecret.empty()) return util::fail("the token secret must not be empty");
    // The host is kept bare for binding; baseURL puts the brackets back around an IPv6 address.
    if (config.host.starts_with("[") && config.host.ends_with("]")) config.host = config.host.substr(1, config.host.size() - 2);
    // Pins localhost to one address, so the bound address and baseURL do not depend on name
    // lookup.
    if (config.host == "localhost") config.host = "127.0.0.1";
    if (!isLoopbackHost(config.host))
        return util::fail(util::errorf("{} is not a loopback address: the development platform listens on loopback only", config.host));
    if (config.port < 0 || config.port > 65535) return util::fail(util::errorf("invalid port {}", config.port));
    if (config.importSeconds < 0) return util::fail("the import time must not be negative");
    if (!config.clock) {
        config.clock = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        };
    }

    std::unique_ptr<Server> s(new Server(std::move(config)));
    const Config& c = s->config_;

    // Opened before the store, which is given a reference to it.
    auto objects = ObjectStore::Open(c.dataDir.empty() ? std::string() : c.dataDir + "/objects");
    if (!objects) return util::fail(util::wrap("opening storage", objects.error()));
    s->objects_ = std::move(*objects);

    StoreOptions so;
    so.seedPath = c.seedPath;
    so.seedText = builtinSeed();
    so.dataDir = c.dataDir;
    // Adding 0.5 before the cut rounds to the nearest millisecond: 0.2996 seconds gives 300.
    so.importDelayMs = static_cast<int64_t>(c.importSeconds * 1000.0 + 0.5);
    so.clock = c.clock;
    auto store = Store::Open(so, *s->objects_, s->catalogue_);
    if (!store) return util::fail(util::wrap("loading state", store.error()));
    s->store_ = std::move(*store);

    std::string releasePath = c.releaseExe;
    // A release folder takes precedence over releaseExe, and a folder without a usable executable
    // fails the start instead of falling back.
    if (!c.releaseDir.empty()) {
        auto found = findReleaseExecutable(c.releaseDir);
        if (!found) return util::fail(util::wrap("loading release", found.error()));
        releasePath = *found;
    }
    if (!releasePath.empty()) {
        auto release = ReleaseFile::Open(releasePath);
        if (!release) return util::fail(util::wrap("loading release", release.error()));
        s->release_ = std::move(*release);
    }

    auto http = std::make_unique<httplib::Server>();
    // An answer's head and body leave in separate writes; with Nagle's
    // algorithm on, the body of every answer after a connection's first
    // waited for the client's delayed acknowledgement (about 40 ms a call).
    http->set_tcp_nodelay(true);
    // The callbacks keep this raw pointer. It stays valid because the Server keeps its heap
    // address while its unique_ptr is moved, and it owns http_.
    Server* self = s.get();
    auto plain = [self](const httplib::Request& req, httplib::Response& res) { self->handle(req, res, nullptr); };
    auto withBody = [self](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        self->handle(req, res, &reader);
    };
    http->Get(".*", plain);
    // Methods that can carry a body are registered twice: with a content reader, which lets the
    // handlers apply their own limit while the body arrives, and without one, where reader is null
    // and req.body is used. The patterns are catch-alls, since route does the real matching.
    http->Post(".*", withBody);
    http->Post(".*", plain);
    http->Put(".*", withBody);
    http->Put(".*", plain);
    http->Patch(".*", withBody);
    http->Patch(".*", plain);
    http->Delete(".*", withBody);
    http->Delete(".*", plain);
    http->Options(".*", plain);
    // One byte above the larger of the two limits, so that a body just over its limit is refused
    // by the checks in this class, with their own messages, before the library steps in.
    http->set_payload_max_length(std::max(c.maxBodyBytes, c.maxJsonBytes) + 1);
    // Checks made before the body is read. Requests that wait for
    // "100 Continue" always get it: refusing them early leaves the body,
    // which clients send anyway, to be read as further requests.
    http->set_pre_routing_handler([self](const httplib::Request& req, httplib::Response& res) {
        markStart();
        try {
            return self->precheck(req, res) ? httplib::Server::HandlerResponse::Unhandled : httplib::Server::HandlerResponse::Handled;
        } catch (...) {
            sendError(res, 500, "InternalError", "internal error");
            res.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        }
    });
    http->set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        // A body means that the error has already been described. Refusals made by the library
        // itself arrive empty and get a JSON body here.
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        sendError(res, res.status, res.status == 413 ? "PayloadTooLarge" : (res.status == 404 ? "NotFound" : "BadRequest"),
                  fmt::format("the request was refused with status {}", res.status));
        return httplib::Server::HandlerResponse::Handled;
    }));
    http->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        sendError(res, 500, "InternalError", "internal error");
    });
    http->set_logger([self](const httplib::Request& req, const httplib::Response& res) { self->logRequest(req, res); });

    if (c.port == 0) {
        int port = http->bind_to_any_port(c.host);
        if (port <= 0) return util::fail(util::errorf("cannot listen on {}: no free port", c.host));
        s->port_ = port;
    } else {
        if (!http->bind_to_port(c.host, c.port)) return util::fail(util::errorf("cannot listen on {}:{}", c.host, c.port));
        s->port_ = c.port;
    }
    // Handed over after binding succeeded, so a non-null http_ means a bound socket to Run and
    // Stop.
    s->http_ = std::move(http);
    return s;
}

std::string Server::baseURL() const {
    // A colon in the host means IPv6, which URLs put in brackets: host ::1 and port 8787 give
    // [::1]:8787 after the scheme.
    if (config_.host.find(':') != std::string::npos) return fmt::format("http://[{}]:{}", config_.host, port_);
    return fmt::format("http://{}:{}", config_.host, port_);
}

void Server::Run() {
    // running_ goes up before listening and finished_ after it, also when listening fails at once;
    // Stop relies on both to know whether to wait.
    running_ = true;
    if (http_) http_->listen_after_bind();
    finished_ = true;
}

void Server::Stop() {
    if (!http_) return;
    // Without a call to Run there is no loop to wait for. With one, the wait ends when the loop is
    // up or has already finished, so a failed start does not hang it.
    if (running_) {
        // The server may not have entered its loop yet; stop() only acts on
        // a running one.
        while (!finished_ && !http_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    http_->stop();
}

int64_t Server::nowMs() const { return config_.clock(); }

std::string Server::IssueToken(const UserRecord& user) const {
    // The clock gives milliseconds, while the claims are in seconds; a lifetime of 24 hours adds
    // 86400 to Iat.
    int64_t now = nowMs() / 1000;
    TokenClaims claims;
    claims.Sub = std::to_string(user.ID);
    claims.Name = user.Name;
    claims.Iat = now;
    claims.Exp = now + config_.tokenTtlSeconds;
    return tokens_.Issue(claims);
}

void Server::logRequest(const httplib::Request& req, const httplib::Response& res) {
    std::string duration = requestStart ? durationText(Clock::now() - *requestStart) : "-";
    // Cleared even when logging is off, because markStart keeps an old value and threads serve
    // further requests.
    requestStart.reset();
    if (!config_.log) return;
    try {
        std::string line = fmt::format("{} {} {} {}\n", req.method, logTarget(req.target), res.status, duration);
        std::lock_guard lock(logMu_);
        *config_.log << line << std::flush;
    } catch (...) {
        // A lost log line must not take the connection down.
    }
}

// ---------------------------------------------------------------- parsing

namespace {

// Splits the path before decoding, so an encoded slash stays inside its segment:
// /v1/projects/a%2Fb has three segments, the last being a/b. A trailing slash adds an empty last
// segment, so /v1/projects/ does not match the route for /v1/projects. Malformed escapes in path
// or query give a 400.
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

// The object key of a storage path: everything after its first segment, as sent.
std::string storageKey(const std::string& path) { return path.substr(path.find('/', 1) + 1); }

}  // namespace

// ---------------------------------------------------------------- pre-checks

bool Server::checkStorage(const httplib::Request& req, const Target& target, httplib::Response& res) const {
    std::string key = storageKey(target.path);
    // The parts checked here mirror those that uploadUrls signs: method, key, expiry and content
    // type. The time is passed in seconds, like the expiry.
    auto verdict = urlSigner_.Check(req.method, key, param(target.query, "expires"), param(target.query, "sig"),
                                    req.get_header_value("Content-Type"), nowMs() / 1000);
    if (verdict.ok()) return true;
    // An invalid key is answered with 400 and other refusals with 403, in XML rather than the JSON
    // of the API.
    res.status = verdict.code == "InvalidObjectKey" ? 400 : 403;
    res.set_content(storageErrorDocument(verdict.code, verdict.message), "application/xml");
    return false;
}

// Returns true to let the request go on and false when res already holds the refusal. It judges by
// the request line and headers alone, so a body of unknown length passes here and is counted while
// readBody or storagePut reads it.
bool Server::precheck(const httplib::Request& req, httplib::Response& res) {
    if (!carriesBody(req)) return true;
    auto n = contentLength(req);
    if (isStoragePath(req.target)) {
        // The signature is checked by the handler, which reads the body
        // away on refusal so that the client gets a clean answer.
        if (req.method != "PUT" || !n || *n <= config_.maxBodyBytes) return true;
        res.status = 413;
        res.set_content(storageErrorDocument("EntityTooLarge", fmt::format("The upload exceeds the limit of {} bytes.", config_.maxBodyBytes)),
                        "application/xml");
        // The body stays unread on this refusal, so the connection is closed to keep its bytes
        // from being parsed as a new request.
        res.set_header("Connection", "close");
        return false;
    }
    if (n && *n > config_.maxJsonBytes) {
        sendError(res, 413, "PayloadTooLarge", fmt::format("request body exceeds the limit of {} bytes", config_.maxJsonBytes));
        res.set_header("Connection", "close");
        return false;
    }
    if (req.is_multipart_form_data()) {
        sendError(res, 415, "UnsupportedMediaType", "multipart bodies are not accepted; send JSON");
        res.set_header("Connection", "close");
        return false;
    }
    return true;
}

util::Result<std::string> Server::readBody(const httplib::Request& req, const httplib::ContentReader* reader, uint64_t limit) const {
    if (!reader) {
        if (req.body.size() > limit) return util::fail(apiError(413, "PayloadTooLarge", fmt::format("request body exceeds the limit of {} bytes", limit)));
        return req.body;
    }
    std::string body;
    bool tooBig = false;
    bodyRead = true;
    bool ok = (*reader)([&](const char* data, size_t n) {
        // Tested before appending, so body does not grow past limit: with a limit of 10 and chunks
        // of 6 and 6, the second gives 12 and stops the read.
        if (body.size() + n > limit) {
            tooBig = true;
            return false;
        }
        body.append(data, n);
        return true;
    });
    // Tells handle to close the connection, since part of the body may still be on its way.
    if (!ok) bodyCut = true;
    // Stopping the read makes ok false too, so tooBig has to be tested first to give 413 and not
    // 400.
    if (tooBig) return util::fail(apiError(413, "PayloadTooLarge", fmt::format("request body exceeds the limit of {} bytes", limit)));
    if (!ok) return util::fail(badRequest("the request body could not be read"));
    return body;
}

// Takes the token from the header, verifies it, then looks its user up in the store. The lookup
// means that a valid token for a user the store does not have is refused too. Each failure is an
// ApiError with status 401.
util::Result<UserRecord> Server::authenticate(const httplib::Request& req) const {
    std::string header = req.get_header_value("Authorization");
    if (header.empty()) return util::fail(apiError(401, "Unauthorized", "missing bearer token"));
    auto space = header.find(' ');
    // With no space, the whole header is taken as the scheme and the token is empty, so a bare
    // Bearer is reported as a missing token.
    std::string scheme = header.substr(0, space);
    scheme = util::toLower(scheme);
    if (scheme != "bearer") return util::fail(apiError(401, "Unauthorized", "the Authorization header must carry a bearer token"));
    std::string token = space == std::string::npos ? std::string() : header.substr(space + 1);
    while (!token.empty() && token.front() == ' ') token.erase(0, 1);
    while (!token.empty() && token.back() == ' ') token.pop_back();
    if (token.empty()) return util::fail(apiError(401, "Unauthorized", "missing bearer token"));
    auto claims = tokens_.Verify(token, nowMs() / 1000);
    if (!claims) return util::fail(apiError(401, "Unauthorized", "invalid token: " + claims.error().text()));
    auto id = parseID(claims->Sub);
    std::optional<UserRecord> user = id ? store_->User(*id) : std::nullopt;
    if (!user) return util::fail(apiError(401, "Unauthorized", "invalid token: unknown user"));
    return *user;
}

// ---------------------------------------------------------------- dispatch

void Server::handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
    try {
        auto target = parseTarget(req.target);
        if (!target) {
            sendError(res, target.error());
            return;
        }
        // Server threads are reused, so values from an earlier request have to be cleared.
        bodyRead = false;
        bodyCut = false;
        route(req, res, reader, *target);
        if (bodyCut) res.set_header("Connection", "close");
        if (reader && !bodyRead) {
            // An unread body would be taken for the next request on this
            // connection: read small ones away, close the connection otherwise.
            auto n = contentLength(req);
            uint64_t limit = isStoragePath(req.target) ? config_.maxBodyBytes : config_.maxJsonBytes;
            // Reads the data and throws it away, for example after a 401 from route, so the
            // connection can be used again.
            if (n && *n <= limit) (*reader)([](const char*, size_t) { return true; });
            else res.set_header("Connection", "close");
        }
    } catch (const std::exception& e) {
        res.headers.clear();
        sendError(res, 500, "InternalError", fmt::format("internal error: {}", e.what()));
    } catch (...) {
        res.headers.clear();
        sendError(res, 500, "InternalError", "internal error");
    }
}

// ---------------------------------------------------------------- routes

// One request on its way through a handler.
struct Server::Call {
    const httplib::Request& req;
    httplib::Response& res;
    const httplib::ContentReader* reader;
    const Target& target;
    // /v1/bom/7/placements/R1/dnp gives 7 and R1.
    std::vector<std::string> vars;  // the variable segments of the route's pattern, in order
    int64_t user = 0;               // the caller, on routes that need a token
};

namespace {

template <class T>
util::Result<T> decodeBody(const util::Result<std::string>& body) {
    if (!body) return util::fail(body.error());
    auto v = json::decodeStrict<T>(*body);
    if (!v) return util::fail(badRequest("invalid request body: " + v.error().text()));
    return std::move(*v);
}

util::Result<int64_t> pathID(const std::string& seg, const char* what) {
    auto id = parseID(seg);
    if (!id) return util::fail(badRequest(fmt::format("invalid {} id {:?}", what, seg)));
    return *id;
}

// The result as JSON with the status, or its error.
template <class R>
void answer(httplib::Response& res, int status, const R& result) {
    if (!result) return sendError(res, result.error());
    sendJSON(res, status, *result);
}

// Whether the path lies in the API area, where every request needs a token
// (so that unknown API paths do not tell who may call what).
bool inApiArea(const std::vector<std::string>& segs) {
    // /v1/x and /platform/v1/x count even when no route has them; /platform/x does not, and is
    // answered 404 without a token.
    return (!segs.empty() && segs[0] == "v1") || (segs.size() >= 2 && segs[0] == "platform" && segs[1] == "v1");
}

}  // namespace

// The handlers are static functions of one signature, so the table can hold them as plain
// pointers. As a nested type, Handlers may use the private members of Server.
struct Server::Handlers {
    using Fn = void (*)(Server&, Call&);

    // Storage, the login page, the releases and the index need no token.
    static void storagePut(Server& s, Call& c);
    static void loginPage(Server& s, Call& c);
    static void loginApprove(Server& s, Call& c);
    static void loginDeny(Server& s, Call& c);
    // The redirect URI a login form posted, or nullopt when the request was
    // answered (refused).
    static std::optional<std::string> postedRedirect(Server& s, Call& c);
    static void releaseExecutable(Server& s, Call& c);
    static void releaseSums(Server& s, Call& c);
    static void releaseMissing(Server& s, Call& c);
    static void releaseUnreadable(Call& c, const util::Error& err);
    static void index(Server& s, Call& c);

    static void workspaces(Server& s, Call& c);
    static void listProjects(Server& s, Call& c);
    static void createProject(Server& s, Call& c);
    static void uploadUrls(Server& s, Call& c);
    static void project(Server& s, Call& c);
    static void projectStatus(Server& s, Call& c);
    static void projectBom(Server& s, Call& c);
    static void listRevisions(Server& s, Call& c);
    static void createRevision(Server& s, Call& c);
    static void setBomPart(Server& s, Call& c);
    static void setPlacementDnp(Server& s, Call& c);
    static void searchParts(Server& s, Call& c);
    static void listOrders(Server& s, Call& c);
    static void order(Server& s, Call& c);
    static void listIssues(Server& s, Call& c);
    static void createIssue(Server& s, Call& c);

    // The request body decoded as T (400 when it does not decode).
    template <class T>
    static util::Result<T> body(Server& s, Call& c) {
        return decodeBody<T>(s.readBody(c.req, c.reader, s.config_.maxJsonBytes));
    }
    // Answers with status and what f gives for the id in the path's first
    // variable segment (400 when it is not one).
    template <class F>
    static void byID(Call& c, const char* what, int status, F&& f) {
        // vars[0] exists only if the route's pattern has a {} segment, so byID must not be used on
        // other routes. f is called before byID returns, which lets callers capture locals by
        // reference.
        auto id = pathID(c.vars[0], what);
        if (!id) return sendError(c.res, id.error());
        answer(c.res, status, f(*id));
    }
    // Likewise with the request body decoded as T.
    template <class T, class F>
    static void byIDWithBody(Server& s, Call& c, const char* what, int status, F&& f) {
        // The id is checked before the body is read. After an early return handle deals with the
        // unread body.
        auto id = pathID(c.vars[0], what);
        if (!id) return sendError(c.res, id.error());
        auto r = body<T>(s, c);
        if (!r) return sendError(c.res, r.error());
        answer(c.res, status, f(*id, *r));
    }
};

// Routes with the same pattern are tried together: the first pattern that
// matches the path decides, and a method that none of its routes takes is
// answered 405 with the methods they do take.
struct Server::Route {
    // Public routes skip authenticate; for User routes, route runs it and stores the id in
    // Call::user.
    enum class Access { Public, User };

    std::vector<std::string_view> methods;  // empty: every method
    std::vector<std::string_view> pattern;  // literal segments; "{}" one variable segment; a last "**" one or more
    Access access;
    Handlers::Fn handler;
    std::string_view wrongMethodText = {};  // the 405 message; empty: "method X is not allowed here"

    static const std::vector<Route>& table();

    // Whether segs fit the pattern; vars gets the variable segments.
    bool matches(const std::vector<std::string>& segs, std::vector<std::string>* vars) const {
        bool rest = !pattern.empty() && pattern.back() == "**";
        size_t fixed = rest ? pattern.size() - 1 : pattern.size();
        // A last ** needs at least one segment: the storage pattern has one fixed segment, so
        // /storage/a/b fits and /storage does not.
        if (rest ? segs.size() <= fixed : segs.size() != fixed) return false;
        std::vector<std::string> found;
        for (size_t i = 0; i < fixed; ++i) {
            if (pattern[i] == "{}") found.push_back(segs[i]);
            else if (segs[i] != pattern[i]) return false;
        }
        if (vars) *vars = std::move(found);
        return true;
    }

    bool takes(const std::string& method) const {
        return methods.empty() || std::find(methods.begin(), methods.end(), method) != methods.end();
    }
};

const std::vector<Server::Route>& Server::Route::table() {
    using H = Handlers;
    constexpr auto Public = Access::Public, User = Access::User;
    // Order matters, since the first matching pattern decides. upload-urls stands before the
    // variable project id, or it would be taken for an id, and the ** row for releases stands
    // after the named files. New literal paths belong above patterns that would also match them.
    static const std::vector<Route> routes = {
        {{"PUT"}, {"storage", "**"}, Public, H::storagePut, "storage objects can only be uploaded (PUT)"},
        {{"GET", "HEAD"}, {"platform", "v1", "auth", "cli"}, Public, H::loginPage, "use GET"},
        {{"POST"}, {"platform", "v1", "auth", "cli", "approve"}, Public, H::loginApprove, "use POST"},
        {{"POST"}, {"platform", "v1", "auth", "cli", "deny"}, Public, H::loginDeny, "use POST"},
        {{"GET", "HEAD"}, {"releases", "latest", "linux", "amd64", "trellisfab"}, Public, H::releaseExecutable, "use GET"},
        {{"GET", "HEAD"}, {"releases", "latest", kReleaseEntryName}, Public, H::releaseExecutable, "use GET"},
        {{"GET", "HEAD"}, {"releases", "latest", "SHA256SUMS"}, Public, H::releaseSums, "use GET"},
        {{"GET", "HEAD"}, {"releases", "latest", "**"}, Public, H::releaseMissing, "use GET"},
        {{"GET", "HEAD"}, {"releases", "latest"}, Public, H::releaseMissing, "use GET"},
        {{}, {""}, Public, H::index},

        {{"GET"}, {"v1", "workspaces"}, User, H::workspaces},
        {{"GET"}, {"v1", "projects"}, User, H::listProjects},
        {{"POST"}, {"v1", "projects"}, User, H::createProject},
        {{"POST"}, {"v1", "projects", "upload-urls"}, User, H::uploadUrls},
        {{"GET"}, {"v1", "projects", "{}"}, User, H::project},
        {{"GET"}, {"v1", "projects", "{}", "status"}, User, H::projectStatus},
        {{"GET"}, {"v1", "projects", "{}", "bom"}, User, H::projectBom},
        {{"GET"}, {"v1", "projects", "{}", "revisions"}, User, H::listRevisions},
        {{"POST"}, {"v1", "projects", "{}", "revisions"}, User, H::createRevision},
        {{"PUT"}, {"v1", "bom", "{}", "part"}, User, H::setBomPart},
        {{"PUT"}, {"v1", "bom", "{}", "placements", "{}", "dnp"}, User, H::setPlacementDnp},
        {{"GET"}, {"v1", "parts"}, User, H::searchParts},
        {{"GET"}, {"platform", "v1", "orders"}, User, H::listOrders},
        {{"GET"}, {"platform", "v1", "orders", "{}"}, User, H::order},
        {{"GET"}, {"v1", "issues"}, User, H::listIssues},
        {{"POST"}, {"v1", "orders", "{}", "issues"}, User, H::createIssue},
    };
    return routes;
}

void Server::route(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader, const Target& t) {
    Call call{req, res, reader, t, {}, 0};
    const auto& table = Route::table();
    // Finds the pattern; the method is looked at later, so a known path with a wrong method gives
    // 405 and not 404.
    auto first = std::find_if(table.begin(), table.end(), [&](const Route& r) { return r.matches(t.segments, nullptr); });

    // Done before the 404 and 405 answers, so a caller without a valid token gets 401 for known
    // and unknown API paths alike.
    if (first == table.end() ? inApiArea(t.segments) : first->access == Route::Access::User) {
        auto user = authenticate(req);
        if (!user) return sendError(res, user.error());
        call.user = user->ID;
    }
    if (first == table.end()) return sendError(res, 404, "NotFound", fmt::format("no such path {:?}", t.path));

    std::string allowed;
    for (auto it = first; it != table.end(); ++it) {
        // Compares patterns, not paths: for DELETE on /v1/projects both its rows are visited and
        // Allow becomes GET, POST. For GET on /v1/projects/upload-urls the {} row also fits the
        // path but is passed over, so the answer is 405.
        if (it->pattern != first->pattern) continue;
        if (it->takes(req.method)) {
            it->matches(t.segments, &call.vars);
            return it->handler(*this, call);
        }
        for (auto m : it->methods) allowed += (allowed.empty() ? "" : ", ") + std::string(m);
    }
    res.set_header("Allow", allowed);
    std::string message = first->wrongMethodText.empty() ? fmt::format("method {} is not allowed here", req.method)
                                                         : std::string(first->wrongMethodText);
    sendError(res, 405, "MethodNotAllowed", message);
}

// ---------------------------------------------------------------- API handlers

void Server::Handlers::workspaces(Server& s, Call& c) { sendJSON(c.res, 200, s.store_->Workspaces(c.user)); }

void Server::Handlers::listProjects(Server& s, Call& c) {
    auto ws = param(c.target.query, "workspace");
    if (ws && ws->empty()) ws.reset();
    answer(c.res, 200, s.store_->Projects(c.user, ws));
}

void Server::Handlers::createProject(Server& s, Call& c) {
    auto r = body<api::createProjectRequest>(s, c);
    if (!r) return sendError(c.res, r.error());
    answer(c.res, 201, s.store_->CreateProject(c.user, *r));
}

void Server::Handlers::uploadUrls(Server& s, Call& c) {
    // Creates one session id and a signed URL for each file; nothing is stored yet, and the
    // uploads come back later through storagePut. The first bad file fails the whole request.
    auto r = body<api::uploadUrlsRequest>(s, c);
    if (!r) return sendError(c.res, r.error());
    if (r->Workspace && !r->Workspace->empty()) {
        if (auto st = s.store_->RequireWorkspace(c.user, *r->Workspace); !st) return sendError(c.res, st.error());
    }
    api::uploadUrlsResponse out;
    // The counter keeps ids apart when one user asks twice within a millisecond; of the digest,
    // the first 24 hex digits, 12 bytes, are kept.
    static std::atomic<uint64_t> sessions{0};
    out.SessionID =
        hexEncode(hmacSha256(s.tokens_.DeriveKey("upload sessions"), fmt::format("{}:{}:{}", c.user, s.nowMs(), sessions++))).substr(0, 24);
    int64_t expires = s.nowMs() / 1000 + s.config_.uploadUrlTtlSeconds;
    for (size_t i = 0; i < r->Files.size(); ++i) {
        const auto& f = r->Files[i];
        if (f.Filename.empty()) return sendError(c.res, invalid(fmt::format("files[{}].filename is required", i)));
        if (f.Size < 0) return sendError(c.res, invalid(fmt::format("files[{}].size must not be negative", i)));
        if (static_cast<uint64_t>(f.Size) > s.config_.maxBodyBytes)
            return sendError(c.res, apiError(413, "PayloadTooLarge",
                                             fmt::format("file {:?} is larger than the upload limit of {} bytes", f.Filename, s.config_.maxBodyBytes)));
        std::string name = f.Filename;
        // Drops a folder part in either slash style: brd/top.gbr becomes top.gbr. A name ending in
        // a slash becomes empty and is replaced by file.
        if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) name = name.substr(slash + 1);
        if (name.empty()) name = "file";
        api::uploadUrlResponse slot;
        slot.Filename = name;
        // The index i keeps two files with the same name in one request under different keys.
        slot.ObjectKey = fmt::format("uploads/{}/{}/{}", out.SessionID, i, safeKeySegment(name));
        // The signature is made from the method, key, expiry and content type, the values
        // checkStorage passes to Check. The client gets the content type in Headers so that it can
        // send the same one.
        std::string sig = s.urlSigner_.Sign("PUT", slot.ObjectKey, expires, kUploadContentType);
        slot.UploadURL = fmt::format("{}/storage/{}?expires={}&sig={}", s.baseURL(), slot.ObjectKey, expires, sig);
        slot.ValidTill = formatTime(expires * 1000);
        slot.Headers = {{"Content-Type", std::string(kUploadContentType)}};
        out.Uploads.push_back(std::move(slot));
    }
    sendJSON(c.res, 200, out);
}

void Server::Handlers::project(Server& s, Call& c) {
    byID(c, "project", 200, [&](int64_t id) { return s.store_->Project(c.user, id); });
}

void Server::Handlers::projectStatus(Server& s, Call& c) {
    byID(c, "project", 200, [&](int64_t id) { return s.store_->ProjectStatus(c.user, id); });
}

void Server::Handlers::projectBom(Server& s, Call& c) {
    // Does by hand what byID does, because the result goes out through sendLargeJSON and not
    // through answer.
    auto id = pathID(c.vars[0], "project");
    if (!id) return sendError(c.res, id.error());
    auto bom = s.store_->Bom(c.user, *id);
    if (!bom) return sendError(c.res, bom.error());
    sendLargeJSON(c.res, 200, *bom);
}

void Server::Handlers::listRevisions(Server& s, Call& c) {
    byID(c, "project", 200, [&](int64_t id) { return s.store_->Revisions(c.user, id); });
}

void Server::Handlers::createRevision(Server& s, Call& c) {
    byIDWithBody<api::createRevisionRequest>(
        s, c, "project", 201, [&](int64_t id, const api::createRevisionRequest& r) { return s.store_->CreateRevision(c.user, id, r); });
}

void Server::Handlers::setBomPart(Server& s, Call& c) {
    byIDWithBody<api::setBomPartRequest>(
        s, c, "BOM line", 200, [&](int64_t id, const api::setBomPartRequest& r) { return s.store_->SetBomPart(c.user, id, r.PartID); });
}

void Server::Handlers::setPlacementDnp(Server& s, Call& c) {
    byIDWithBody<api::setPlacementDnpRequest>(s, c, "BOM line", 200, [&](int64_t id, const api::setPlacementDnpRequest& r) {
        // vars[0] was parsed as the line id by byIDWithBody; vars[1] is the second {} of the
        // pattern and is passed on as text.
        return s.store_->SetPlacementDnp(c.user, id, c.vars[1], r.DNP);
    });
}

void Server::Handlers::searchParts(Server& s, Call& c) {
    // A missing q searches for the empty text and is not an error.
    sendJSON(c.res, 200, s.catalogue_.Search(param(c.target.query, "q").value_or("")));
}

void Server::Handlers::listOrders(Server& s, Call& c) {
    auto ws = param(c.target.query, "workspace");
    if (!ws || ws->empty()) return sendError(c.res, badRequest("workspace is required"));
    answer(c.res, 200, s.store_->Orders(c.user, *ws));
}

void Server::Handlers::order(Server& s, Call& c) {
    byID(c, "order", 200, [&](int64_t id) { return s.store_->Order(c.user, id); });
}

void Server::Handlers::listIssues(Server& s, Call& c) {
    auto ws = param(c.target.query, "workspace");
    if (!ws || ws->empty()) return sendError(c.res, badRequest("workspace is required"));
    std::optional<int64_t> order;
    // Without order, or with an empty one, the filter stays nullopt; text that is not a number is
    // a 400. status may be repeated, and its values are passed on together.
    if (auto o = param(c.target.query, "order"); o && !o->empty()) {
        order = parseID(*o);
        if (!order) return sendError(c.res, badRequest(fmt::format("invalid order id {:?}", *o)));
    }
    answer(c.res, 200, s.store_->Issues(c.user, *ws, order, params(c.target.query, "status")));
}

void Server::Handlers::createIssue(Server& s, Call& c) {
    byIDWithBody<api::createIssueRequest>(
        s, c, "order", 201, [&](int64_t id, const api::createIssueRequest& r) { return s.store_->CreateIssue(c.user, id, r); });
}

// ---------------------------------------------------------------- releases and index

void Server::Handlers::releaseExecutable(Server& s, Call& c) {
    // release_ is null when no release was configured or found at start.
    if (!s.release_) return releaseMissing(s, c);
    auto release = s.release_->Current();
    if (!release) return releaseUnreadable(c, release.error());
    // The snapshot stays alive while its bytes are sent, even if the file
    // changes meanwhile.
    std::shared_ptr<const Release> snapshot = *release;
    c.res.set_content_provider(snapshot->binary.size(), "application/octet-stream",
                               [snapshot](size_t offset, size_t length, httplib::DataSink& sink) {
                                   return sink.write(snapshot->binary.data() + offset, std::min<size_t>(length, 1 << 16));
                               });
}

void Server::Handlers::releaseSums(Server& s, Call& c) {
    if (!s.release_) return releaseMissing(s, c);
    auto release = s.release_->Current();
    if (!release) return releaseUnreadable(c, release.error());
    c.res.set_content((*release)->sums, "text/plain; charset=utf-8");
}

void Server::Handlers::releaseUnreadable(Call& c, const util::Error& err) {
    c.res.status = 500;
    c.res.set_content(fmt::format("the release cannot be read: {}\n", err.text()), "text/plain; charset=utf-8");
}

void Server::Handlers::releaseMissing(Server&, Call& c) {
    c.res.status = 404;
    c.res.set_content("not found\n", "text/plain");
}

void Server::Handlers::index(Server& s, Call& c) {
    c.res.set_content(fmt::format("trellisfab development platform\nAPI base URL: {}\n", s.baseURL()), "text/plain; charset=utf-8");
}

// ---------------------------------------------------------------- storage

void Server::Handlers::storagePut(Server& s, Call& c) {
    // Streams the body into a writer in pieces and commits it at the end. Returning before Commit
    // leaves the upload uncommitted, so a cut or oversized body is not taken for a finished
    // object.
    const auto& req = c.req;
    auto& res = c.res;
    const auto& t = c.target;
    // On refusal the body has not been touched; handle then reads it away or closes the
    // connection.
    if (!s.checkStorage(req, t, res)) return;
    std::string key = storageKey(t.path);
    auto n = contentLength(req);
    const uint64_t limit = s.config_.maxBodyBytes;
    // The declared length is passed on when it lies within the limit; a missing or larger one
    // becomes 0.
    auto writer = s.objects_->Begin(key, n && *n <= limit ? *n : 0);
    if (!writer) {
        res.status = 500;
        res.set_content(storageErrorDocument("InternalError", writer.error().text()), "application/xml");
        return;
    }
    uint64_t total = 0;
    bool tooBig = false;
    std::optional<util::Error> writeError;
    bool ok = true;
    bodyRead = true;
    if (c.reader) {
        ok = (*c.reader)([&](const char* data, size_t len) {
            // Counted before the append, so the chunk that crosses the limit is not written.
            total += len;
            if (total > limit) {
                tooBig = true;
                return false;
            }
            auto st = (*writer)->Append(data, len);
            if (!st) {
                writeError = st.error();
                return false;
            }
            return true;
        });
    } else if (!req.body.empty()) {
        total = req.body.size();
        if (total > limit) tooBig = true;
        else if (auto st = (*writer)->Append(req.body.data(), req.body.size()); !st) writeError = st.error();
    }
    // With a reader, tooBig and writeError also make ok false, so they are tested before it;
    // otherwise either would be reported as an incomplete body.
    if (tooBig) {
        res.status = 413;
        res.set_header("Connection", "close");
        res.set_content(storageErrorDocument("EntityTooLarge", fmt::format("The upload exceeds the limit of {} bytes.", limit)), "application/xml");
        return;
    }
    if (writeError) {
        res.status = 500;
        res.set_content(storageErrorDocument("InternalError", writeError->text()), "application/xml");
        return;
    }
    if (!ok) {
        res.status = 400;
        res.set_header("Connection", "close");
        res.set_content(storageErrorDocument("IncompleteBody", "The request body could not be read."), "application/xml");
        return;
    }
    if (auto st = (*writer)->Commit(); !st) {
        res.status = 500;
        res.set_content(storageErrorDocument("InternalError", st.error().text()), "application/xml");
        return;
    }
    res.status = 200;
}

// ---------------------------------------------------------------- login

void Server::Handlers::loginPage(Server& s, Call& c) {
    auto& res = c.res;
    std::string uri = param(c.target.query, "redirect_uri").value_or("");
    // Checked before anything else, because the redirect may carry a token. A missing parameter
    // arrives as an empty string and is refused here too.
    if (auto st = checkLoopbackRedirect(uri); !st) {
        res.status = 400;
        res.set_content(loginErrorPage(st.error().text()), "text/html; charset=utf-8");
        return;
    }
    UserRecord user = s.store_->DefaultUser();
    if (s.config_.autoApprove) {
        res.status = 302;
        res.set_header("Location", redirectWithToken(uri, s.IssueToken(user)));
        // Location holds the token, so the answer must not be stored in a cache.
        res.set_header("Cache-Control", "no-store");
        return;
    }
    res.set_header("Cache-Control", "no-store");
    // The qualifier is needed: inside Handlers, plain loginPage names this member function.
    res.set_content(devserver::loginPage(user.Name, user.Email, uri, kApprovePath, kDenyPath), "text/html; charset=utf-8");
}

// Shared by approve and deny. The posted field comes from the browser, so it is checked again and
// not assumed to be the value loginPage wrote. A form that cannot be parsed gives an empty URI and
// so the same 400 page. On nullopt the answer is complete and the caller just returns.
std::optional<std::string> Server::Handlers::postedRedirect(Server& s, Call& c) {
    auto body = s.readBody(c.req, c.reader, s.config_.maxJsonBytes);
    if (!body) {
        sendError(c.res, body.error());
        return std::nullopt;
    }
    auto form = parseForm(*body);
    std::string uri = form ? param(*form, "redirect_uri").value_or("") : "";
    if (auto st = checkLoopbackRedirect(uri); !st) {
        c.res.status = 400;
        c.res.set_content(loginErrorPage(st.error().text()), "text/html; charset=utf-8");
        return std::nullopt;
    }
    return uri;
}

void Server::Handlers::loginApprove(Server& s, Call& c) {
    auto uri = postedRedirect(s, c);
    if (!uri) return;
    c.res.status = 302;
    // The token is made at approval, so its lifetime starts here and none is issued for a page
    // that is left open.
    c.res.set_header("Location", redirectWithToken(*uri, s.IssueToken(s.store_->DefaultUser())));
    c.res.set_header("Cache-Control", "no-store");
}

// Back to the client without a token: it ends its login with a failure at
// once instead of waiting for its time-out.
void Server::Handlers::loginDeny(Server& s, Call& c) {
    auto uri = postedRedirect(s, c);
    if (!uri) return;
    c.res.status = 302;
    // The URI goes back unchanged; the absent token parameter is what tells denial from approval.
    c.res.set_header("Location", *uri);
    c.res.set_header("Cache-Control", "no-store");
}

}  // namespace devserver
