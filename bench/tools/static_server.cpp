// A static file server for the download benchmark, the way a release host
// serves files: each answer's body goes from the page cache to the socket
// with sendfile, so the server spends as little of the machine's processor
// time as a server can, and the client under test gets the rest.
//
//   trellisfab_bench_static_server ROOT
//
// Listens on 127.0.0.1 at a free port and prints "listening on
// http://127.0.0.1:PORT" as its first line. GET and HEAD of /a/b/c answer
// with ROOT/a/b/c when that is a regular file, else 404. Keeps connections
// open between requests. Runs until killed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace {

std::string root;

constexpr std::size_t kMaxHead = 16 * 1024;

bool sendAll(int fd, std::string_view bytes, int flags = 0) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | flags);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool sendStatus(int fd, int status, const char* reason) {
    char head[128];
    int n = std::snprintf(head, sizeof head, "HTTP/1.1 %d %s\r\nContent-Length: 0\r\n\r\n", status, reason);
    return sendAll(fd, std::string_view(head, static_cast<std::size_t>(n)));
}

// A request path whose every segment is a plain name: no "." or "..", no
// empty segment, nothing percent-encoded.
bool plainPath(std::string_view path) {
    if (path.size() < 2 || path[0] != '/') return false;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view seg = path.substr(start, end - start);
        if (seg.empty() || seg == "." || seg == ".." || seg.find('%') != std::string_view::npos) return false;
        start = end + 1;
    }
    return true;
}

// Answers one request; false when the connection is to be closed.
bool answer(int fd, std::string_view method, std::string_view path) {
    if (method != "GET" && method != "HEAD") return sendStatus(fd, 405, "Method Not Allowed");
    if (!plainPath(path)) return sendStatus(fd, 404, "Not Found");
    std::string full = root + std::string(path);
    int file = ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    if (file < 0 || ::fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (file >= 0) ::close(file);
        return sendStatus(fd, 404, "Not Found");
    }
    char head[160];
    int n = std::snprintf(head, sizeof head,
                          "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: %lld\r\n\r\n",
                          static_cast<long long>(st.st_size));
    // The head waits for the body's first bytes, so that the two leave as
    // one segment rather than the body waiting for the head's
    // acknowledgement.
    const bool body = method == "GET" && st.st_size > 0;
    bool ok = sendAll(fd, std::string_view(head, static_cast<std::size_t>(n)), body ? MSG_MORE : 0);
    off_t offset = 0;
    while (ok && method == "GET" && offset < st.st_size) {
        ssize_t sent = ::sendfile(fd, file, &offset, static_cast<std::size_t>(st.st_size - offset));
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) ok = false;  // the client went, or the file shrank
    }
    ::close(file);
    return ok;
}

void serveConnection(int fd) {
    std::string buf;
    char chunk[4096];
    while (true) {
        std::size_t end = buf.find("\r\n\r\n");
        if (end == std::string::npos) {
            if (buf.size() > kMaxHead) break;
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            buf.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        std::string_view head(buf.data(), end);
        std::string_view line = head.substr(0, head.find("\r\n"));
        std::size_t sp1 = line.find(' ');
        std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
        if (sp2 == std::string_view::npos) {
            sendStatus(fd, 400, "Bad Request");
            break;
        }
        std::string_view path = line.substr(sp1 + 1, sp2 - sp1 - 1);
        path = path.substr(0, path.find('?'));
        if (!answer(fd, line.substr(0, sp1), path)) break;
        buf.erase(0, end + 4);
    }
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s ROOT\n", argv[0]);
        return 2;
    }
    root = argv[1];
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    ::signal(SIGPIPE, SIG_IGN);
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 64) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1: %s\n", std::strerror(errno));
        return 1;
    }
    std::printf("listening on http://127.0.0.1:%u\n", static_cast<unsigned>(ntohs(addr.sin_port)));
    std::fflush(stdout);
    while (true) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Every answer is written whole at once: nothing to gather by delay.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        try {
            std::thread(serveConnection, fd).detach();
        } catch (const std::system_error&) {
            ::close(fd);
        }
    }
}
