#include "auth/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "util/os_error.h"
#include "util/text.h"
#include "util/url.h"

namespace auth {

namespace {

// Limit of a request's line plus headers.
constexpr size_t kMaxHeaderBytes = 1 << 20;
// How long a closing connection may take to drain what the client still
// sends, so that the close does not reset the connection before the client
// has read the answer.
constexpr int kLingerMillis = 500;

bool isTokenChar(char c) {
    if (std::isalnum(static_cast<unsigned char>(c))) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Position just after the blank line that ends the request head, or npos.
size_t headEnd(const std::string& buf) {
    size_t crlf = buf.find("\r\n\r\n");
    size_t lf = buf.find("\n\n");
    size_t a = crlf == std::string::npos ? std::string::npos : crlf + 4;
    size_t b = lf == std::string::npos ? std::string::npos : lf + 2;
    return std::min(a, b);
}

// Parses the request line and headers; false when malformed.
bool parseHead(std::string_view head, HTTPRequest& req) {
    std::vector<std::string_view> lines = util::split(head, '\n');
    for (auto& line : lines)
        if (line.ends_with('\r')) line.remove_suffix(1);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (lines.empty()) return false;

    // METHOD SP target SP HTTP/x.y
    std::string_view rl = lines[0];
    size_t s1 = rl.find(' ');
    if (s1 == std::string_view::npos) return false;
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
        if (size_t hash = pathAndQuery.find('#'); hash != std::string_view::npos) pathAndQuery = pathAndQuery.substr(0, hash);
        std::string_view rawPath = pathAndQuery;
        if (size_t q = pathAndQuery.find('?'); q != std::string_view::npos) {
            rawPath = pathAndQuery.substr(0, q);
            req.rawQuery = std::string(pathAndQuery.substr(q + 1));
        }
        auto path = util::percentDecode(rawPath, false);
        if (!path) return false;
        req.path = std::move(*path);
    }

    for (size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        size_t colon = line.find(':');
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
        if (util::equalFold(name, "Content-Length") || util::equalFold(name, "Connection")) continue;
        out += name + ": " + value + "\r\n";
    }
    out += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", resp.body.size());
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

}  // namespace

void HTTPResponse::setHeader(const std::string& name, const std::string& value) {
    for (auto& h : headers) {
        if (util::equalFold(h.first, name)) {
            h.second = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

util::Result<std::unique_ptr<LoopbackServer>> LoopbackServer::Listen() {
    auto fail = [](const char* op, int err) {
        return std::unexpected(util::errorf("listen tcp 127.0.0.1:0: {}{}", op, util::osErrorText(err)));
    };
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("socket: ", errno);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int err = errno;
        close(fd);
        return fail("bind: ", err);
    }
    if (listen(fd, SOMAXCONN) != 0) {
        int err = errno;
        close(fd);
        return fail("listen: ", err);
    }
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        int err = errno;
        close(fd);
        return fail("getsockname: ", err);
    }
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        int err = errno;
        close(fd);
        return fail("pipe: ", err);
    }
    return std::unique_ptr<LoopbackServer>(new LoopbackServer(fd, pipeFds[0], pipeFds[1], ntohs(addr.sin_port)));
}

LoopbackServer::LoopbackServer(int listenFd, int stopRead, int stopWrite, int port)
    : listenFd_(listenFd), stopRead_(stopRead), stopWrite_(stopWrite), port_(port) {}

LoopbackServer::~LoopbackServer() {
    Shutdown();
    close(stopRead_);
    close(stopWrite_);
}

void LoopbackServer::Handle(std::string path, HTTPHandler handler) { routes_[std::move(path)] = std::move(handler); }

util::Status LoopbackServer::Start(std::function<void(util::Error)> onServeError) {
    onServeError_ = std::move(onServeError);
    try {
        serverThread_ = std::thread([this] { serve(); });
    } catch (const std::system_error& e) {
        return std::unexpected(util::errorf("starting server thread: {}", e.what()));
    }
    return {};
}

void LoopbackServer::reapFinished() {
    std::list<std::unique_ptr<Conn>> finished;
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
    }
    for (auto& c : finished) c->thread.join();
}

void LoopbackServer::serve() {
    int backoffMillis = 0;
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopRead_, POLLIN, 0}};
        int n = poll(fds, 2, backoffMillis > 0 ? backoffMillis : -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (onServeError_) onServeError_(util::errorf("poll: {}", util::osErrorText(errno)));
            break;
        }
        if (fds[1].revents != 0) break;  // Shutdown: the normal end
        if (n == 0 || fds[0].revents == 0) continue;

        int cfd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (cfd < 0) {
            int err = errno;
            if (err == EINTR || err == EAGAIN || err == ECONNABORTED || err == EPROTO) continue;
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
                // Temporary shortage: retry with a growing pause.
                backoffMillis = backoffMillis == 0 ? 5 : std::min(backoffMillis * 2, 1000);
                continue;
            }
            if (onServeError_)
                onServeError_(util::errorf("accept tcp 127.0.0.1:{}: {}", port_, util::osErrorText(err)));
            break;
        }
        backoffMillis = 0;
        reapFinished();

        auto conn = std::make_unique<Conn>();
        conn->fd = cfd;
        Conn* raw = conn.get();
        std::lock_guard lock(mu_);
        try {
            conn->thread = std::thread([this, raw] { serveConn(raw); });
        } catch (const std::system_error&) {
            close(cfd);
            continue;
        }
        conns_.push_back(std::move(conn));
    }
    close(listenFd_);
    listenFd_ = -1;
}

void LoopbackServer::serveConn(Conn* c) {
    const int fd = c->fd;
    std::string buf;
    size_t end = std::string::npos;
    HTTPResponse resp;
    HTTPRequest req;
    bool answer = false;

    // Read the request head. A connection whose request has not fully
    // arrived is dropped when the server shuts down.
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopRead_, POLLIN, 0}};
        int n = poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents != 0) {
            char tmp[4096];
            ssize_t r = recv(fd, tmp, sizeof tmp, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            buf.append(tmp, static_cast<size_t>(r));
            end = headEnd(buf);
            if (end != std::string::npos && end <= kMaxHeaderBytes) {
                answer = true;
                if (!parseHead(std::string_view(buf).substr(0, end), req)) resp = plainResponse(400, "400 Bad Request");
                break;
            }
            if (buf.size() > kMaxHeaderBytes) {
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
    std::lock_guard lock(mu_);
    c->fd = -1;
    c->done = true;
}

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
    } else if (listenFd_ >= 0) {
        close(listenFd_);
        listenFd_ = -1;
    }
    // The server thread has ended: no connection is added any more.
    std::list<std::unique_ptr<Conn>> all;
    {
        std::lock_guard lock(mu_);
        all.swap(conns_);
    }
    for (auto& c : all) c->thread.join();
}

}  // namespace auth
