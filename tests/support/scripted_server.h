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
#include <string>
#include <vector>

namespace testsupport {

struct RecordedRequest {
    std::string method;
    std::string target;  // path with query, exactly as received
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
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
    void onHandler(const std::string& method, const std::string& target,
                   std::function<Reply(const RecordedRequest&)> handler);

    // Every request received, in order. Unmatched requests get 404 with body
    // "no stub for METHOD TARGET" and are recorded too.
    std::vector<RecordedRequest> requests() const;
    // Replies queued with `on` that were never used (a test should assert
    // this is empty), as "METHOD TARGET" texts.
    std::vector<std::string> unusedStubs() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
