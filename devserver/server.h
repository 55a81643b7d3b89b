// The development platform's HTTP server: the API under /v1 and
// /platform/v1, the browser login page, presigned storage uploads and the
// release downloads, on one loopback port.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "catalogue.h"
#include "release.h"
#include "storage.h"
#include "store.h"
#include "tokens.h"
#include "util/error.h"

namespace httplib {
class Server;
struct Request;
struct Response;
class ContentReader;
}  // namespace httplib

namespace devserver {

struct Config {
    std::string host = "127.0.0.1";  // a loopback address or localhost
    int port = 8787;                 // 0 picks a free port
    std::string tokenSecret;         // signs tokens and storage URLs; must not be empty
    std::string seedPath;            // the fixture read when dataDir holds no saved state; empty: the built-in one
    std::string dataDir;             // empty: state and uploads in memory only
    std::string releaseDir;          // serves the executable it holds (see findReleaseExecutable)
    std::string releaseExe;          // else serves this executable; both empty: no release downloads
    double importSeconds = 3;        // queued -> processing -> complete/failed within this time
    bool autoApprove = false;        // the login page redirects at once
    uint64_t maxBodyBytes = 1024ull << 20;  // storage uploads
    uint64_t maxJsonBytes = 1ull << 20;     // API request bodies
    int64_t tokenTtlSeconds = 24 * 3600;
    int64_t uploadUrlTtlSeconds = 3600;
    std::function<int64_t()> clock;  // milliseconds since 1970; system clock when empty
    std::ostream* log = nullptr;     // one line per request; nullptr: no log
};

// True for 127.0.0.0/8, ::1 and localhost.
bool isLoopbackHost(const std::string& host);

class Server {
public:
    // Loads the state and the catalogue, finds the release, and binds the port.
    static util::Result<std::unique_ptr<Server>> Open(Config config);
    ~Server();

    int port() const { return port_; }
    // "http://127.0.0.1:PORT" (IPv6 hosts in brackets).
    std::string baseURL() const;

    // Serves until Stop is called (from any thread).
    void Run();
    void Stop();

    Store& store() { return *store_; }
    // The executable served as the release; nullptr when there is none.
    const ReleaseFile* release() const { return release_.get(); }
    ObjectStore& objects() { return *objects_; }
    const Catalogue& catalogue() const { return catalogue_; }
    const TokenSigner& tokens() const { return tokens_; }
    const UrlSigner& urlSigner() const { return urlSigner_; }

    // A fresh token for the user, valid for the configured time.
    std::string IssueToken(const UserRecord& user) const;

    // A parsed request target (path segments percent-decoded one by one).
    struct Target;

private:
    explicit Server(Config config);

    // The steps of Open, in order.
    static util::Result<Config> validate(Config config);
    util::Status openState();    // uploads and the saved state or seed
    util::Status loadRelease();  // the executable served to `trellisfab update`
    util::Status bindPort();     // the HTTP server on its port

    int64_t nowMs() const;
    void handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader);
    // One request through a handler, the handlers (one file per resource)
    // and the route table that leads to them (routes.cpp).
    struct Call;
    struct Handlers;
    struct Route;
    void route(Call& call);
    // Checks made before a body is read: size, content type. False when the
    // request was answered.
    bool precheck(const httplib::Request& req, httplib::Response& res);
    util::Result<UserRecord> authenticate(const httplib::Request& req) const;
    util::Result<std::string> readBody(Call& call, uint64_t limit) const;

    void logRequest(const httplib::Request& req, const httplib::Response& res);

    Config config_;
    Catalogue catalogue_;
    TokenSigner tokens_;
    UrlSigner urlSigner_;
    std::unique_ptr<ObjectStore> objects_;
    std::unique_ptr<Store> store_;
    std::unique_ptr<ReleaseFile> release_;
    std::unique_ptr<httplib::Server> http_;
    int port_ = 0;
    std::mutex logMu_;
    std::atomic<bool> running_{false};
    std::atomic<bool> finished_{false};
};

}  // namespace devserver
