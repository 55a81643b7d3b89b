// A scripted local HTTP server for tests: per method and path (with query),
// answer a status and body (optionally after a delay), or drop the
// connection; every request is recorded. Runs on 127.0.0.1 on a free port
// in a background thread.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

struct RecordedRequest {
    std::string method;
    std::string target;  // path with query, exactly as received
    std::map<std::string, std::string> headers;  // names lower-cased; empty values are not kept
    std::string body;
    int remotePort = 0;                      // the client's port: one per connection
    std::set<std::string> rawHeaderNames;    // header names as sent, case kept
    bool hasHeader(const std::string& lowerName) const { return headers.count(lowerName) != 0; }
    std::string header(const std::string& lowerName) const {
        auto it = headers.find(lowerName);
        return it == headers.end() ? "" : it->second;
    }
};

struct Reply {
    int status = 200;
    std::string body;
    std::map<std::string, std::string> headers;  // e.g. Location for redirects
    std::chrono::milliseconds delay{0};
    bool drop = false;  // close the connection without answering
};

// Shorthands (aggregate initialisation with missing members warns):
// reply(200, body), reply(302, "", {{"Location", url}}), dropConnection().
inline Reply reply(int status, std::string body = "", std::map<std::string, std::string> headers = {}) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
}
inline Reply dropConnection() {
    Reply r;
    r.drop = true;
    return r;
}
inline Reply delayed(Reply r, std::chrono::milliseconds d) {
    r.delay = d;
    return r;
}

class ScriptedServer {
public:
    ScriptedServer();
    ~ScriptedServer();  // stops the server

    // Base URL, e.g. "http://127.0.0.1:41234".
    std::string url() const;
    int port() const;

    // Queue replies for METHOD + target ("GET", "/v1/workspaces" or
    // "/v1/projects?workspace=x"). Targets match the request's path plus
    // query exactly. Each queued reply is used once, in order; the last one
    // given with `sticky` repeats forever.
    void on(const std::string& method, const std::string& target, Reply reply);
    void onSticky(const std::string& method, const std::string& target, Reply reply);
    // Reply computed from the request (used every time it matches).
    // Queued replies go first, then the handler, then the sticky reply.
    // A reply with `drop` closes the connection after reading the request;
    // a client may retry a request dropped on a reused connection.
    void onHandler(const std::string& method, const std::string& target,
                   std::function<Reply(const RecordedRequest&)> handler);

    // Every request received, in order. Unmatched requests get 404 with body
    // "no stub for METHOD TARGET" and are recorded too.
    std::vector<RecordedRequest> requests() const;
    // Replies queued with `on` that were never used, as "METHOD TARGET"
    // texts.
    std::vector<std::string> unusedStubs() const;
    // Fails the running test (without stopping it) when a reply queued with
    // `on` was never used, naming each one: the command fixture calls it in
    // its tear-down, so that no command test asserts it by hand.
    void verify() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
