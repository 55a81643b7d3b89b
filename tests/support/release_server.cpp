/*
 * Serves in-memory assets over HTTP by exact path, from a background thread and a small worker
 * pool. A test registers assets, runs a client against url() or baseURL(), then reads back which
 * paths were hit. Requests look up their asset under the same mutex that guards registration and
 * the hit list, but send it after letting go of the lock.
 */
#include "support/release_server.h"

#include <csignal>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <httplib.h>
#include <openssl/evp.h>

namespace testsupport {

struct ReleaseServer::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    mutable std::mutex mu;
    // Shared pointers to const assets let a transfer in progress keep its own asset alive and
    // unchanged while serve() puts another one at the same path.
    std::map<std::string, std::shared_ptr<const Asset>> assets;
    std::vector<ReleaseHit> hits;

    void handle(const httplib::Request& req, httplib::Response& res) {
        std::shared_ptr<const Asset> asset;
        {
            std::lock_guard<std::mutex> lock(mu);
            // Recorded before the lookup, so requests answered with 404 count as hits too.
            hits.push_back({req.path, req.has_header("Authorization")});
            auto it = assets.find(req.path);
            if (it != assets.end()) asset = it->second;
        }
        if (!asset) {
            res.status = 404;
            res.set_content("not found\n", "text/plain");
            return;
        }
        res.status = asset->status;
        if (!asset->location.empty()) res.set_header("Location", asset->location);
        // A status other than 200 is sent in one piece, whatever the cut and chunk settings say. A
        // cutAfter equal to the body size counts as no cut.
        if (asset->status != 200 || (asset->cutAfter >= asset->body.size() && asset->chunkBytes == 0 &&
                                     asset->chunkDelay.count() == 0)) {
            res.set_content(asset->body, "application/octet-stream");
            return;
        }
        res.set_content_provider(
            asset->body.size(), "application/octet-stream",
            [this, asset](size_t offset, size_t length, httplib::DataSink& sink) {
                // The library calls this repeatedly with the offset reached so far. With a body of
                // 10 bytes, cutAfter 6 and chunkBytes 4, it writes 4 bytes at offset 0 and 2 at
                // offset 4, then returns false at offset 6, while Content-Length promised 10.
                size_t limit = std::min(asset->body.size(), asset->cutAfter);
                if (offset >= limit) return false;  // closes the connection mid-body
                size_t n = std::min(length, limit - offset);
                if (asset->chunkBytes != 0) n = std::min(n, asset->chunkBytes);
                if (asset->chunkDelay.count() > 0) std::this_thread::sleep_for(asset->chunkDelay);
                // Checked after the delay, so a slow transfer ends at its next chunk once the
                // server stops, and the destructor need not wait for the whole body.
                if (!server.is_running()) return false;
                return sink.write(asset->body.data() + offset, n);
            });
    }
};

ReleaseServer::ReleaseServer() : impl_(std::make_unique<Impl>()) {
    // Applies to the whole process: writing to a closed connection then returns an error instead
    // of ending the test run.
    std::signal(SIGPIPE, SIG_IGN);
    Impl* impl = impl_.get();
    // Matches any path, line breaks included, so that handle() alone decides what is found.
    impl->server.Get("[\\s\\S]*", [impl](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); });
    impl->server.new_task_queue = [] { return new httplib::ThreadPool(8); };
    impl->port = impl->server.bind_to_any_port("127.0.0.1");
    if (impl->port <= 0) throw std::runtime_error("release server: cannot bind 127.0.0.1");
    impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
    for (int i = 0; i < 2000 && !impl->server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ReleaseServer::~ReleaseServer() {
    // Stopping makes listen_after_bind return; without it the join below would wait forever.
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string ReleaseServer::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }
std::string ReleaseServer::baseURL() const { return url() + "/releases/latest"; }

void ReleaseServer::serve(const std::string& path, Asset asset) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->assets[path] = std::make_shared<const Asset>(std::move(asset));
}

void ReleaseServer::serveBinary(Asset asset) { serve("/releases/latest/linux/amd64/trellisfab", std::move(asset)); }
void ReleaseServer::serveChecksums(Asset asset) { serve("/releases/latest/SHA256SUMS", std::move(asset)); }

void ReleaseServer::publish(const std::string& build) {
    Asset binary;
    binary.body = build;
    serveBinary(std::move(binary));
    Asset sums;
    // The digest is taken from the same bytes that are served as the binary, so the two agree.
    sums.body = checksumLine(build);
    serveChecksums(std::move(sums));
}

std::vector<ReleaseHit> ReleaseServer::hits() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->hits;
}

void ReleaseServer::clearHits() {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->hits.clear();
}

std::string sha256Hex(std::string_view data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("sha256 failed");
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
        // High half first: the byte 0xa7 becomes "a7".
        out.push_back(digits[md[i] >> 4]);
        out.push_back(digits[md[i] & 0xf]);
    }
    return out;
}

std::string checksumLine(std::string_view build) { return sha256Hex(build) + "  trellisfab-linux-amd64\n"; }

}  // namespace testsupport
