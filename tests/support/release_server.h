// A local release location for self-update tests: per path, a status and a
// body, optionally sent slowly in chunks, cut short of its Content-Length, or
// replaced by a redirect. Runs on 127.0.0.1 on a free port in the background.
#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct Asset {
    int status = 200;
    std::string body;
    std::string location;  // sent as Location when set (for redirects)
    // Content-Length always announces the whole body; the connection is
    // closed once this many bytes have gone out.
    std::size_t cutAfter = std::numeric_limits<std::size_t>::max();
    std::size_t chunkBytes = 0;  // 0: as the server likes
    std::chrono::milliseconds chunkDelay{0};  // before each chunk
};

struct ReleaseHit {
    std::string path;
    bool authorization = false;  // an Authorization header came with it
};

class ReleaseServer {
public:
    ReleaseServer();  // also makes SIGPIPE harmless: clients here get killed mid-answer
    ~ReleaseServer();

    std::string url() const;      // "http://127.0.0.1:PORT"
    std::string baseURL() const;  // url() + "/releases/latest"

    // Answers GET path (e.g. "/releases/latest/SHA256SUMS") with asset;
    // paths never set get 404.
    void serve(const std::string& path, Asset asset);
    // Shorthands below baseURL(): the executable and the checksum list.
    void serveBinary(Asset asset);
    void serveChecksums(Asset asset);
    // Both, for a build whose list names it correctly.
    void publish(const std::string& build);

    std::vector<ReleaseHit> hits() const;
    void clearHits();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

std::string sha256Hex(std::string_view data);
// Digest, two blanks, "trellisfab-linux-amd64", line feed.
std::string checksumLine(std::string_view build);

}  // namespace testsupport
