#include "support/scripted_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <limits>
#include <optional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "util/text.h"

namespace testsupport {

namespace {

// Pseudo-headers the HTTP library adds to every request; never sent by a client.
bool isLibraryHeader(const std::string& lowerName) {
    // Expects a lower-case name; handle() converts it before calling.
    return lowerName == "remote_addr" || lowerName == "remote_port" || lowerName == "local_addr" ||
           lowerName == "local_port";
}

// The port in host byte order, or -1 for other address families, so that a Unix socket cannot
// match a TCP connection.
int portOf(const sockaddr_storage& ss) {
    if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(ss).sin_port);
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(ss).sin6_port);
    return -1;
}

// The library hands handlers no socket, so a dropped connection is found by
// its two port numbers among this process's open sockets and shut down; the
// library's attempt to answer then fails and it closes the socket.
void shutdownConnection(int localPort, int remotePort) {
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        int fd = std::atoi(e->d_name);
        // The listing contains the descriptor opendir itself opened, which must stay open until
        // the loop ends.
        if (fd == dirfd(d)) continue;
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        sockaddr_storage local{}, peer{};
        socklen_t ll = sizeof local, pl = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
        // Fails for a listening socket, which has no peer, so the server's own listener is passed
        // over.
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
        // Both ports must match in this order, because a client in the same process owns a socket
        // with them swapped. If the server is on 8080 and the client on 50000, the server's end is
        // (8080, 50000) and the client's is (50000, 8080); only the first is shut down.
        if (portOf(local) == localPort && portOf(peer) == remotePort) {
            ::shutdown(fd, SHUT_RDWR);
            break;
        }
    }
    closedir(d);
}

}  // namespace

struct ScriptedServer::Impl {
    // What one method and target answer with. Queued replies go first, each used once and in
    // order; when none is left the handler answers, and the sticky reply only if there is no
    // handler.
    struct Stub {
        std::deque<Reply> queue;
        std::optional<Reply> sticky;
        std::function<Reply(const RecordedRequest&)> handler;
    };

    httplib::Server server;
    std::thread thread;
    int port = 0;

    // Guards stubs and requests, which the test's thread and the library's workers both touch.
    mutable std::mutex mu;
    std::map<std::string, Stub> stubs;  // key: "METHOD TARGET"
    std::vector<RecordedRequest> requests;

    void handle(const httplib::Request& req, httplib::Response& res) {
        RecordedRequest rec;
        rec.method = req.method;
        rec.target = req.target;
        for (const auto& [name, value] : req.headers) {
            // Names are lowered so that differently spelled repeats meet in one entry, with values
            // joined like "a, b"; rawHeaderNames keeps the spelling that arrived.
            std::string n = util::toLower(name);
            if (isLibraryHeader(n)) continue;
            rec.rawHeaderNames.insert(name);
            auto it = rec.headers.find(n);
            if (it == rec.headers.end())
                rec.headers.emplace(n, value);
            else
                it->second += ", " + value;
        }
        rec.body = req.body;
        rec.remotePort = req.remote_port;

        // The target includes the query string, so "GET /x" and "GET /x?a=1" are separate stubs.
        std::string key = rec.method + " " + rec.target;
        std::optional<Reply> reply;
        std::function<Reply(const RecordedRequest&)> handler;
        {
            std::lock_guard<std::mutex> lock(mu);
            // Recorded before a reply is chosen, so requests that are delayed, dropped or have no
            // stub show up in requests() as well.
            requests.push_back(rec);
            auto it = stubs.find(key);
            if (it != stubs.end()) {
                Stub& s = it->second;
                if (!s.queue.empty()) {
                    reply = std::move(s.queue.front());
                    s.queue.pop_front();
                } else if (s.handler) {
                    // Copied out and called after the lock is released: the mutex is not
                    // recursive, so a handler that calls on() or requests() would otherwise
                    // deadlock.
                    handler = s.handler;
                } else if (s.sticky) {
                    // Copied rather than moved, since the same reply must serve later requests.
                    reply = *s.sticky;
                }
            }
        }
        if (handler) reply = handler(rec);
        if (!reply) {
            reply = Reply{};
            reply->status = 404;
            reply->body = "no stub for " + key;
            reply->headers["Content-Type"] = "text/plain";
        }

        // Holds up only this worker; other connections go on being answered.
        if (reply->delay.count() > 0) std::this_thread::sleep_for(reply->delay);
        if (reply->drop) {
            shutdownConnection(req.local_port, req.remote_port);
            res.status = 500;
            return;
        }
        res.status = reply->status;
        bool hasType = false;
        for (const auto& [name, value] : reply->headers) {
            if (util::toLower(name) == "content-type") hasType = true;
            res.set_header(name, value);
        }
        // JSON is the default type, but only for a reply with a body and no Content-Type of its
        // own in any spelling.
        if (!hasType && !reply->body.empty()) res.set_header("Content-Type", "application/json");
        res.body = reply->body;
    }
};

ScriptedServer::ScriptedServer() : impl_(std::make_unique<Impl>()) {
    Impl* impl = impl_.get();
    // Captures the plain Impl pointer, which stays valid because the destructor joins the
    // listening thread before Impl is freed.
    auto h = [impl](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); };
    const std::string any = "[\\s\\S]*";
    impl->server.Get(any, h);
    impl->server.Post(any, h);
    impl->server.Put(any, h);
    impl->server.Patch(any, h);
    impl->server.Delete(any, h);
    impl->server.Options(any, h);
    // Each open client connection holds a worker until it closes; leave
    // room for tests that keep several clients alive at once.
    impl->server.new_task_queue = [] { return new httplib::ThreadPool(16); };
    // Lifts the library's limit on body size, so that large uploads reach handle() and are
    // recorded.
    impl->server.set_payload_max_length(std::numeric_limits<size_t>::max());
    impl->server.set_read_timeout(30, 0);
    impl->server.set_write_timeout(30, 0);

    impl->port = impl->server.bind_to_any_port("127.0.0.1");
    if (impl->port <= 0) throw std::runtime_error("scripted server: cannot bind 127.0.0.1");
    impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
    // listen_after_bind returns only once stopped; wait until it accepts.
    for (int i = 0; i < 2000 && !impl->server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ScriptedServer::~ScriptedServer() {
    // Must come before the join, since the thread stays in listen_after_bind until the server is
    // stopped.
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string ScriptedServer::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

int ScriptedServer::port() const { return impl_->port; }

void ScriptedServer::on(const std::string& method, const std::string& target, Reply reply) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Adds to the queue: two calls for the same key answer the first two requests, and a third
    // falls through to the handler, the sticky reply or 404.
    impl_->stubs[method + " " + target].queue.push_back(std::move(reply));
}

void ScriptedServer::onSticky(const std::string& method, const std::string& target, Reply reply) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Replaces an earlier sticky reply and leaves queued ones in place.
    impl_->stubs[method + " " + target].sticky = std::move(reply);
}

void ScriptedServer::onHandler(const std::string& method, const std::string& target,
                               std::function<Reply(const RecordedRequest&)> handler) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->stubs[method + " " + target].handler = std::move(handler);
}

std::vector<RecordedRequest> ScriptedServer::requests() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Returns a copy made under the lock, so the caller can walk it while more requests arrive.
    return impl_->requests;
}

std::vector<std::string> ScriptedServer::unusedStubs() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    std::vector<std::string> out;
    // Lists a key once per queued reply still waiting, so two leftovers give the key twice.
    // Handlers and sticky replies are not counted.
    for (const auto& [key, stub] : impl_->stubs)
        for (size_t i = 0; i < stub.queue.size(); ++i) out.push_back(key);
    return out;
}

void ScriptedServer::verify() const {
    auto unused = unusedStubs();
    if (unused.empty()) return;
    std::string list;
    for (const auto& u : unused) list += "\n  " + u;
    ADD_FAILURE() << "replies queued on the scripted server were never used:" << list;
}

}  // namespace testsupport
