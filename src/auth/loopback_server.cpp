#include "auth/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "util/os_error.h"
#include "util/text.h"
#include "util/url.h"

namespace auth {

namespace {

// Ports tried in turn when the one the system offers on 127.0.0.1 is taken
// on [::1].
constexpr int kPortAttempts = 32;
// How long a closing connection may take to drain what the client still
// sends, so that the close does not reset the connection before the client
// has read the answer.
constexpr int kLingerMillis = 500;

bool isTokenChar(char c) {
    // The cast matters because isalnum is undefined for negative values, which bytes above 127
    // have where char is signed.
    if (std::isalnum(static_cast<unsigned char>(c))) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // send may take only part of the data, so the loop goes on with the rest. MSG_NOSIGNAL
        // turns a closed peer into an error return; a SIGPIPE would end the process by default.
        ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Parses the request line and headers; false when malformed.
bool parseHead(std::string_view head, HTTPRequest& req) {
    // Splitting at the line feed and then dropping one carriage return accepts both line endings.
    // The blank line that ends the head leaves empty entries at the back, which are removed before
    // the header loop could reject them for having no colon.
    std::vector<std::string_view> lines = util::split(head, '\n');
    for (auto& line : lines)
        if (line.ends_with('\r')) line.remove_suffix(1);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (lines.empty()) return false;

    // METHOD SP target SP HTTP/x.y
    std::string_view rl = lines[0];
    size_t s1 = rl.find(' ');
    if (s1 == std::string_view::npos) return false;
    // The target ends at the second space. Everything after it counts as the version, of which
    // only the "HTTP/" prefix is checked.
    size_t s2 = rl.find(' ', s1 + 1);
    if (s2 == std::string_view::npos) return false;
    std::string_view method = rl.substr(0, s1);
    std::string_view target = rl.substr(s1 + 1, s2 - s1 - 1);
    std::string_view version = rl.substr(s2 + 1);
    if (method.empty() || !std::all_of(method.begin(), method.end(), isTokenChar)) return false;
    if (target.empty() || !version.starts_with("HTTP/")) return false;
    req.method = std::string(method);
    req.target = std::string(target);

    std::string_view pathAndQuery = target;
    if (target.starts_with("http://") || target.starts_with("https://")) {
        // Absolute form: drop the scheme and authority.
        size_t afterScheme = target.find("://") + 3;
        size_t slash = target.find_first_of("/?", afterScheme);
        pathAndQuery = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
        if (pathAndQuery.starts_with("?")) {
            req.path = "/";
            req.rawQuery = std::string(pathAndQuery.substr(1));
            pathAndQuery = {};
        }
    } else if (target != "*" && !target.starts_with("/")) {
        return false;
    }
    if (!pathAndQuery.empty()) {
        // The fragment is cut before the query is looked for, so "/cb#a?token=x" has the path
        // "/cb" and no query.
        if (size_t hash = pathAndQuery.find('#'); hash != std::string_view::npos) pathAndQuery = pathAndQuery.substr(0, hash);
        std::string_view rawPath = pathAndQuery;
        if (size_t q = pathAndQuery.find('?'); q != std::string_view::npos) {
            rawPath = pathAndQuery.substr(0, q);
            req.rawQuery = std::string(pathAndQuery.substr(q + 1));
        }
        // Decoding comes after the split, so an escaped question mark stays in the path: "/a%3Fb"
        // becomes "/a?b". The query stays raw for the handler to take apart.
        auto path = util::percentDecode(rawPath, false);
        if (!path) return false;
        req.path = std::move(*path);
    }

    for (size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        size_t colon = line.find(':');
        // The first colon ends the name, so "Host: localhost:80" keeps "localhost:80" as its
        // value. An empty name is malformed, and so is one with a space before the colon, because
        // a space is no token character.
        if (colon == std::string_view::npos || colon == 0) return false;
        std::string_view name = line.substr(0, colon);
        if (!std::all_of(name.begin(), name.end(), isTokenChar)) return false;
        std::string_view value = line.substr(colon + 1);
        req.headers.emplace_back(std::string(name), std::string(util::trim(value, " \t")));
    }
    return true;
}

std::string serializeResponse(const HTTPResponse& resp, bool headRequest) {
    std::string phrase = util::statusText(resp.status);
    if (phrase.empty()) phrase = "Status " + std::to_string(resp.status);
    std::string out = fmt::format("HTTP/1.1 {} {}\r\n", resp.status, phrase);
    for (const auto& [name, value] : resp.headers) {
        // Both headers are written below from what the server really does. A handler's own values
        // are skipped, as a second or wrong length would confuse the client.
        if (util::equalFold(name, "Content-Length") || util::equalFold(name, "Connection")) continue;
        out += name + ": " + value + "\r\n";
    }
    out += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", resp.body.size());
    // A HEAD answer announces the length of the body but leaves the body out.
    if (!headRequest) out += resp.body;
    return out;
}

HTTPResponse plainResponse(int status, std::string body) {
    HTTPResponse r;
    r.status = status;
    r.setHeader("Content-Type", "text/plain; charset=utf-8");
    r.setHeader("X-Content-Type-Options", "nosniff");
    r.body = std::move(body);
    return r;
}

void closeAll(const std::vector<int>& fds) {
    for (int fd : fds) close(fd);
}

// A listening-socket failure: "listen tcp ADDR: OP: reason".
util::Error listenError(std::string_view addr, const char* op, int err) {
    // op brings its own ": ", so an empty op would leave no stray separator.
    return util::errorf("listen tcp {}: {}{}", addr, op, util::osErrorText(err));
}

// A socket bound to 127.0.0.1 with a port chosen by the system, not yet
// listening, and that port.
util::Result<std::pair<int, int>> bindIPv4() {
    const char* addrText = "127.0.0.1:0";
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return util::fail(listenError(addrText, "socket: ", errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    const char* op = "bind: ";
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (ok) {
        // The kernel replaces port 0 with a free port at bind, and getsockname writes that port
        // into addr. op is changed first so that a failure names the right call.
        op = "getsockname: ";
        ok = getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    }
    if (!ok) {
        // close may overwrite errno, so the value is saved first.
        int err = errno;
        close(fd);
        return util::fail(listenError(addrText, op, err));
    }
    return std::pair{fd, static_cast<int>(ntohs(addr.sin_port))};
}

// The outcome of binding [::1] at a given port.
struct IPv6Bind {
    int fd = -1;
    int err = 0;          // when fd < 0
    const char* op = "";  // the call that failed
};

IPv6Bind bindIPv6(int port) {
    IPv6Bind r;
    r.fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (r.fd < 0) {
        r.err = errno;
        r.op = "socket: ";
        return r;
    }
    int one = 1;
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    addr.sin6_port = htons(static_cast<uint16_t>(port));
    r.op = "setsockopt: ";
    bool ok = setsockopt(r.fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) == 0;
    if (ok) {
        r.op = "bind: ";
        ok = bind(r.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    if (!ok) {
        r.err = errno;
        close(r.fd);
        r.fd = -1;
    }
    return r;
}

// The machine has no IPv6 at all, or no ::1: 127.0.0.1 is then the only
// loopback address that "localhost" can reach.
bool noIPv6Loopback(int err) { return err == EAFNOSUPPORT || err == EPROTONOSUPPORT || err == EADDRNOTAVAIL; }

}  // namespace

size_t RequestHeadScanner::scan(std::string_view buf, size_t limit) {
    const size_t n = std::min(buf.size(), limit);
    while (pos_ < n) {
        const void* hit = std::memchr(buf.data() + pos_, '\n', n - pos_);
        if (hit == nullptr) {
            pos_ = n;
            break;
        }
        const size_t lf = static_cast<size_t>(static_cast<const char*>(hit) - buf.data());
        pos_ = lf + 1;
        // Both endings finish with this line feed, so the first one that
        // completes here is the earliest.
        if (lf >= 1 && buf[lf - 1] == '\n') return pos_;
        if (lf >= 3 && buf.substr(lf - 3, 3) == "\r\n\r") return pos_;
    }
    return std::string_view::npos;
}

void HTTPResponse::setHeader(const std::string& name, const std::string& value) {
    for (auto& h : headers) {
        // Names compare without regard to case. A replaced header keeps the spelling it was first
        // given.
        if (util::equalFold(h.first, name)) {
            h.second = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

util::Result<std::unique_ptr<LoopbackServer>> LoopbackServer::Listen(LoopbackLimits limits) {
    // IPv4 sockets whose port is taken on [::1]: kept bound until the end, so
    // that the system offers a different port on the next attempt.
    std::vector<int> passedOver;
    std::vector<int> fds;
    int port = 0;
    int lastTaken = 0;
    for (int attempt = 0; attempt < kPortAttempts && fds.empty(); ++attempt) {
        auto v4 = bindIPv4();
        if (!v4) {
            closeAll(passedOver);
            return util::fail(v4.error());
        }
        const auto [v4fd, v4port] = *v4;
        IPv6Bind v6 = bindIPv6(v4port);
        if (v6.fd < 0 && v6.err == EADDRINUSE) {
            passedOver.push_back(v4fd);
            lastTaken = v4port;
            continue;
        }
        if (v6.fd < 0 && !noIPv6Loopback(v6.err)) {
            close(v4fd);
            closeAll(passedOver);
            return util::fail(listenError(fmt::format("[::1]:{}", v4port), v6.op, v6.err));
        }
        fds.push_back(v4fd);
        if (v6.fd >= 0) fds.push_back(v6.fd);
        port = v4port;
    }
    closeAll(passedOver);
    if (fds.empty()) return util::fail(listenError(fmt::format("[::1]:{}", lastTaken), "bind: ", EADDRINUSE));

    for (size_t i = 0; i < fds.size(); ++i) {
        if (listen(fds[i], SOMAXCONN) != 0) {
            int err = errno;
            closeAll(fds);
            return util::fail(listenError(i == 0 ? std::string("127.0.0.1:0") : fmt::format("[::1]:{}", port),
                                          "listen: ", err));
        }
    }
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        int err = errno;
        closeAll(fds);
        return util::fail(listenError("127.0.0.1:0", "pipe: ", err));
    }
    int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        int err = errno;
        closeAll(fds);
        close(pipeFds[0]);
        close(pipeFds[1]);
        return util::fail(listenError("127.0.0.1:0", "eventfd: ", err));
    }
    return std::unique_ptr<LoopbackServer>(
        new LoopbackServer(std::move(fds), pipeFds[0], pipeFds[1], wake, port, limits));
}

LoopbackServer::LoopbackServer(std::vector<int> listenFds, int stopRead, int stopWrite, int wakeFd, int port,
                               LoopbackLimits limits)
    : listenFds_(std::move(listenFds)),
      stopRead_(stopRead),
      stopWrite_(stopWrite),
      wakeFd_(wakeFd),
      port_(port),
      limits_(limits) {}

LoopbackServer::~LoopbackServer() {
    // Shutdown must come first: until it has joined the threads, they may still poll or write to
    // these descriptors.
    Shutdown();
    close(stopRead_);
    close(stopWrite_);
    close(wakeFd_);
}

// A second handler for the same path replaces the first. Connection threads read the map without a
// lock, so it must not change after Start.
void LoopbackServer::Handle(std::string path, HTTPHandler handler) { routes_[std::move(path)] = std::move(handler); }

// The callback is stored before the thread exists, since that thread may use it at once and calls
// it itself. If the thread cannot be started, the listeners stay open until Shutdown closes them.
util::Status LoopbackServer::Start(std::function<void(util::Error)> onServeError) {
    onServeError_ = std::move(onServeError);
    try {
        serverThread_ = std::thread([this] { serve(); });
    } catch (const std::system_error& e) {
        return std::unexpected(util::errorf("starting server thread: {}", e.what()));
    }
    return {};
}

// Removes finished connections and returns how many are still running. The flag is read under the
// lock, but the joins come after it, so other threads can mark themselves done meanwhile. A joined
// thread has at most its wake-up write left to do, so the join is short.
size_t LoopbackServer::reapFinished() {
    std::list<std::unique_ptr<Conn>> finished;
    size_t remaining = 0;
    {
        std::lock_guard lock(mu_);
        for (auto it = conns_.begin(); it != conns_.end();) {
            if ((*it)->done) {
                finished.push_back(std::move(*it));
                it = conns_.erase(it);
            } else {
                ++it;
            }
        }
        remaining = conns_.size();
    }
    for (auto& c : finished) c->thread.join();
    return remaining;
}

void LoopbackServer::closeListeners() {
    closeAll(listenFds_);
    // Clearing the list keeps a later call from closing the same numbers again, which might by
    // then belong to other files.
    listenFds_.clear();
}

// The accept loop of the server thread. It ends on the stop pipe or on an error that is not
// expected to pass, and closes the listeners on its way out. Running connections are left for
// Shutdown to join.
void LoopbackServer::serve() {
    int backoffMillis = 0;
    size_t next = 0;  // the listener looked at first, in turn
    for (;;) {
        // At the limit the listeners are not polled: new connections wait in
        // the listen queue until a finished one frees its slot.
        const bool full = reapFinished() >= limits_.maxConnections;
        // The stop pipe and the eventfd take the fixed places 0 and 1, and the listeners follow
        // from 2. Four places suffice because Listen makes at most two listeners.
        pollfd fds[4] = {{stopRead_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        nfds_t nfds = 2;
        if (!full)
            for (int fd : listenFds_) fds[nfds++] = {fd, POLLIN, 0};
        int n = poll(fds, nfds, backoffMillis > 0 ? backoffMillis : -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (onServeError_) onServeError_(util::errorf("poll: {}", util::osErrorText(errno)));
            break;
        }
        if (fds[0].revents != 0) break;  // Shutdown: the normal end
        if (fds[1].revents != 0) {
            // One read resets the counter to zero however many connections have finished; the next
            // reapFinished collects them all.
            uint64_t count;
            (void)!read(wakeFd_, &count, sizeof count);
        }
        if (n == 0 || full) continue;

        // One accept per round, so that the limit is checked before each.
        int lfd = -1;
        size_t which = 0;
        // The search starts after the listener served last, so a busy address cannot starve the
        // other. With two listeners, an accept on index 0 sets next to 1, and one on index 1 sets
        // it to 2, which wraps to 0.
        for (size_t k = 0; k < listenFds_.size(); ++k) {
            size_t i = (next + k) % listenFds_.size();
            if (fds[2 + i].revents != 0) {
                lfd = listenFds_[i];
                which = i;
                break;
            }
        }
        if (lfd < 0) continue;
        next = which + 1;

        int cfd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (cfd < 0) {
            int err = errno;
            // These errors concern a single connection attempt or an interrupted call, so the
            // server carries on.
            if (err == EINTR || err == EAGAIN || err == ECONNABORTED || err == EPROTO) continue;
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
                // Temporary shortage: retry with a growing pause.
                backoffMillis = backoffMillis == 0 ? 5 : std::min(backoffMillis * 2, 1000);
                continue;
            }
            if (onServeError_)
                onServeError_(util::errorf("accept tcp {}:{}: {}", which == 0 ? "127.0.0.1" : "[::1]", port_,
                                           util::osErrorText(err)));
            break;
        }
        backoffMillis = 0;
        // The time starts at the accept, so a slow thread start counts against the client's
        // deadline as well.
        const auto deadline = std::chrono::steady_clock::now() + limits_.headDeadline;

        auto conn = std::make_unique<Conn>();
        conn->fd = cfd;
        Conn* raw = conn.get();
        // The lock covers both the thread start and the insertion. A very quick connection must
        // wait for it before marking itself done, and is in the list by then.
        std::lock_guard lock(mu_);
        try {
            conn->thread = std::thread([this, raw, deadline] { serveConn(raw, deadline); });
        } catch (const std::system_error&) {
            // No thread took over the socket, so it is closed here. The client gets no answer, but
            // the server goes on.
            close(cfd);
            continue;
        }
        conns_.push_back(std::move(conn));
    }
    closeListeners();
}

void LoopbackServer::serveConn(Conn* c, std::chrono::steady_clock::time_point deadline) {
    answerConnection(c->fd, deadline);
    {
        std::lock_guard lock(mu_);
        // answerConnection has closed the socket by now, and the system may reuse its number, so
        // it is forgotten.
        c->fd = -1;
        // done must be set before the wake-up below. In the other order the server thread could
        // wake, find nothing finished and sleep again with its listeners left out at the limit.
        c->done = true;
    }
    // Tell the server thread that a slot is free.
    const uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
}

// Handles one already connected socket on the caller's thread, outside the connection list and its
// limit. It takes over fd and closes it.
void LoopbackServer::ServeConnection(int fd) {
    answerConnection(fd, std::chrono::steady_clock::now() + limits_.headDeadline);
}

void LoopbackServer::answerConnection(int fd, std::chrono::steady_clock::time_point deadline) {
    const size_t maxHead = limits_.maxHeadBytes;
    std::string buf;
    RequestHeadScanner scanner;
    HTTPResponse resp;
    HTTPRequest req;
    bool answer = false;

    // Read the request head, at most maxHead bytes of it, until the deadline.
    // A connection whose request has not fully arrived by then, or when the
    // server shuts down, is closed without an answer.
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopRead_, POLLIN, 0}};
        int n = poll(fds, 2, static_cast<int>(std::min<int64_t>(left.count(), 60'000)));
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) continue;  // the deadline is checked above
        if (fds[0].revents != 0) {
            // One byte beyond the limit tells a head that is too large.
            char tmp[4096];
            const size_t room = std::min(sizeof tmp, maxHead + 1 - buf.size());
            ssize_t r = recv(fd, tmp, room, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            buf.append(tmp, static_cast<size_t>(r));
            if (size_t end = scanner.scan(buf, maxHead); end != std::string_view::npos) {
                answer = true;
                if (!parseHead(std::string_view(buf).substr(0, end), req)) resp = plainResponse(400, "400 Bad Request");
                break;
            }
            if (buf.size() > maxHead) {
                answer = true;
                resp = plainResponse(431, "431 Request Header Fields Too Large");
                break;
            }
            continue;
        }
        if (fds[1].revents != 0) break;
    }

    if (answer) {
        if (resp.status == 200) {
            auto route = routes_.find(req.path);
            if (route == routes_.end()) {
                resp = plainResponse(404, "404 page not found\n");
            } else {
                try {
                    route->second(req, resp);
                } catch (...) {
                    resp = plainResponse(500, "500 Internal Server Error");
                }
            }
        }
        if (sendAll(fd, serializeResponse(resp, req.method == "HEAD"))) {
            // Half-close, then drain briefly so that unread request bytes
            // do not turn the close into a reset before the client has read
            // the answer.
            shutdown(fd, SHUT_WR);
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLingerMillis);
            for (;;) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) break;
                pollfd p{fd, POLLIN, 0};
                int n = poll(&p, 1, static_cast<int>(left.count()));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                char tmp[4096];
                ssize_t r = recv(fd, tmp, sizeof tmp, 0);
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) break;
            }
        }
    }
    close(fd);
}

// Stops the server and returns when its threads have ended; answers being written are finished
// first. It must not be called from a handler or from the serve error callback, because it would
// then join its own thread. A repeated call returns at once, even while the first is still
// waiting.
void LoopbackServer::Shutdown() {
    {
        std::lock_guard lock(mu_);
        if (shutDown_) return;
        shutDown_ = true;
    }
    // One byte in the pipe that is never read: every poller sees it.
    char b = 1;
    while (write(stopWrite_, &b, 1) < 0 && errno == EINTR) {
    }
    if (serverThread_.joinable()) {
        serverThread_.join();
    } else {
        // Without a server thread nobody else closes the listeners.
        closeListeners();
    }
    // The server thread has ended: no connection is added any more.
    std::list<std::unique_ptr<Conn>> all;
    {
        std::lock_guard lock(mu_);
        // The list is moved out so that the joins run without the lock. A connection thread needs
        // the lock to mark itself done, and joining it while holding the lock would block both for
        // good.
        all.swap(conns_);
    }
    for (auto& c : all) c->thread.join();
}

}  // namespace auth
