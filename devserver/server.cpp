// The server's life: opening (configuration, state, release, port), serving,
// and what every request goes through before and after its handler (body
// checks, authentication, the log line). The handlers are in
// handlers_<resource>.cpp, the route table in routes.cpp.
#include "server.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "compression.h"
#include "handlers.h"
#include "seed.h"

#include "util/text.h"

namespace devserver {

namespace {

using Clock = std::chrono::steady_clock;

// Requests served at once.
constexpr size_t kWorkers = 64;
// How long a connection may send nothing before it is closed: before its
// first request and between requests...
constexpr time_t kIdleSeconds = 2;
// ...and in the middle of one (a large upload may pause that long).
constexpr time_t kStalledSeconds = 5;

// When the request being served on this thread started (for the log line).
thread_local std::optional<Clock::time_point> requestStart;

void markStart() {
    if (!requestStart) requestStart = Clock::now();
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

// ---------------------------------------------------------------- opening

util::Result<std::unique_ptr<Server>> Server::Open(Config config) {
    auto valid = TF_TRY(validate(std::move(config)));
    std::unique_ptr<Server> s(new Server(std::move(valid)));
    TF_TRY(s->openState());
    TF_TRY(s->loadRelease());
    TF_TRY(s->bindPort());
    return s;
}

util::Result<Config> Server::validate(Config config) {
    if (config.tokenSecret.empty()) return util::fail("the token secret must not be empty");
    if (config.host.starts_with("[") && config.host.ends_with("]")) config.host = config.host.substr(1, config.host.size() - 2);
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
    return config;
}

util::Status Server::openState() {
    const Config& c = config_;
    auto objects = ObjectStore::Open(c.dataDir.empty() ? std::string() : c.dataDir + "/objects");
    if (!objects) return util::fail(util::wrap("opening storage", objects.error()));
    objects_ = std::move(*objects);

    StoreOptions so;
    so.seedPath = c.seedPath;
    so.seedText = builtinSeed();
    so.dataDir = c.dataDir;
    so.importDelayMs = static_cast<int64_t>(c.importSeconds * 1000.0 + 0.5);
    so.clock = c.clock;
    auto store = Store::Open(so, *objects_, catalogue_);
    if (!store) return util::fail(util::wrap("loading state", store.error()));
    store_ = std::move(*store);
    return {};
}

util::Status Server::loadRelease() {
    std::string releasePath = config_.releaseExe;
    if (!config_.releaseDir.empty()) {
        auto found = findReleaseExecutable(config_.releaseDir);
        if (!found) return util::fail(util::wrap("loading release", found.error()));
        releasePath = *found;
    }
    if (releasePath.empty()) return {};
    auto release = ReleaseFile::Open(releasePath);
    if (!release) return util::fail(util::wrap("loading release", release.error()));
    release_ = std::move(*release);
    return {};
}

util::Status Server::bindPort() {
    const Config& c = config_;
    auto http = std::make_unique<httplib::Server>();
    // An answer's head and body leave in separate writes; with Nagle's
    // algorithm on, the body of every answer after a connection's first
    // waited for the client's delayed acknowledgement (about 40 ms a call).
    http->set_tcp_nodelay(true);
    // Each open connection holds a worker while it waits for its next
    // request. With the library's defaults (8 workers on a small machine,
    // 5 s of waiting per connection) a few idle connections from one local
    // process kept every other client waiting, for good if it kept
    // reconnecting; now many more are served at once and a silent one lets
    // its worker go after a short wait.
    http->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    http->set_keep_alive_timeout(kIdleSeconds);
    http->set_read_timeout(kStalledSeconds);
    Server* self = this;
    auto plain = [self](const httplib::Request& req, httplib::Response& res) { self->handle(req, res, nullptr); };
    auto withBody = [self](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        self->handle(req, res, &reader);
    };
    http->Get(".*", plain);
    http->Post(".*", withBody);
    http->Post(".*", plain);
    http->Put(".*", withBody);
    http->Put(".*", plain);
    http->Patch(".*", withBody);
    http->Patch(".*", plain);
    http->Delete(".*", withBody);
    http->Delete(".*", plain);
    http->Options(".*", plain);
    http->set_payload_max_length(std::max(c.maxBodyBytes, c.maxJsonBytes) + 1);
    // Checks made before the body is read. Requests that wait for
    // "100 Continue" always get it: refusing them early leaves the body,
    // which clients send anyway, to be read as further requests.
    http->set_pre_routing_handler([self](const httplib::Request& req, httplib::Response& res) {
        markStart();
        try {
            if (self->precheck(req, res)) return httplib::Server::HandlerResponse::Unhandled;
            if (res.status < 400) encodeAnswer(req, res);  // errors: in the error handler
            return httplib::Server::HandlerResponse::Handled;
        } catch (...) {
            sendError(res, 500, "InternalError", "internal error");
            res.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        }
    });
    // Every error answer passes here, the handlers' own (with a body) and the
    // library's (without one), so this is where they are encoded.
    http->set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
        if (res.body.empty())
            sendError(res, res.status, res.status == 413 ? "PayloadTooLarge" : (res.status == 404 ? "NotFound" : "BadRequest"),
                      fmt::format("the request was refused with status {}", res.status));
        encodeAnswer(req, res);
        return httplib::Server::HandlerResponse::Handled;
    }));
    http->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        sendError(res, 500, "InternalError", "internal error");
    });
    http->set_logger([self](const httplib::Request& req, const httplib::Response& res) { self->logRequest(req, res); });

    if (c.port == 0) {
        int port = http->bind_to_any_port(c.host);
        if (port <= 0) return util::fail(util::errorf("cannot listen on {}: no free port", c.host));
        port_ = port;
    } else {
        if (!http->bind_to_port(c.host, c.port)) return util::fail(util::errorf("cannot listen on {}:{}", c.host, c.port));
        port_ = c.port;
    }
    http_ = std::move(http);
    return {};
}

// ---------------------------------------------------------------- serving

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

// ---------------------------------------------------------------- every request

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

util::Result<std::string> Server::readBody(Call& c, uint64_t limit) const {
    const httplib::ContentReader* reader = c.reader;
    if (!reader) {
        const httplib::Request& req = c.req;
        if (req.body.size() > limit) return util::fail(apiError(413, "PayloadTooLarge", fmt::format("request body exceeds the limit of {} bytes", limit)));
        return req.body;
    }
    std::string body;
    bool tooBig = false;
    c.bodyRead = true;
    bool ok = (*reader)([&](const char* data, size_t n) {
        if (body.size() + n > limit) {
            tooBig = true;
            return false;
        }
        body.append(data, n);
        return true;
    });
    if (!ok) c.bodyCut = true;
    if (tooBig) return util::fail(apiError(413, "PayloadTooLarge", fmt::format("request body exceeds the limit of {} bytes", limit)));
    if (!ok) return util::fail(badRequest("the request body could not be read"));
    return body;
}

util::Result<UserRecord> Server::authenticate(const httplib::Request& req) const {
    std::string header = req.get_header_value("Authorization");
    if (header.empty()) return util::fail(apiError(401, "Unauthorized", "missing bearer token"));
    auto space = header.find(' ');
    std::string scheme = header.substr(0, space);
    scheme = util::toLower(scheme);
    if (scheme != "bearer") return util::fail(apiError(401, "Unauthorized", "the Authorization header must carry a bearer token"));
    std::string token = space == std::string::npos ? std::string() : header.substr(space + 1);
    token = std::string(util::trim(token, " "));
    if (token.empty()) return util::fail(apiError(401, "Unauthorized", "missing bearer token"));
    auto claims = tokens_.Verify(token, nowMs() / 1000);
    if (!claims) return util::fail(apiError(401, "Unauthorized", "invalid token: " + claims.error().text()));
    auto id = parseID(claims->Sub);
    std::optional<UserRecord> user = id ? store_->User(*id) : std::nullopt;
    if (!user) return util::fail(apiError(401, "Unauthorized", "invalid token: unknown user"));
    return *user;
}

void Server::handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
    try {
        auto target = parseTarget(req.target);
        if (!target) {
            sendError(res, target.error());
            return;
        }
        Call call{req, res, reader, *target};
        route(call);
        if (call.bodyCut) res.set_header("Connection", "close");
        if (reader && !call.bodyRead) {
            // An unread body would be taken for the next request on this
            // connection: read small ones away, close the connection otherwise.
            auto n = contentLength(req);
            uint64_t limit = isStoragePath(req.target) ? config_.maxBodyBytes : config_.maxJsonBytes;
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
    if (res.status < 400) encodeAnswer(req, res);  // errors: in the error handler
}

}  // namespace devserver
