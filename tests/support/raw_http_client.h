// A raw HTTP client for the loopback server tests: sends bytes exactly as
// given and reads the answer until the server closes the connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace rawhttp {

struct Response {
    int status = 0;
    std::string head;  // status line and headers
    std::string body;
};

// Which loopback address to talk to.
enum class Loopback { v4, v6 };  // 127.0.0.1, ::1

// A socket connected to the loopback address at port with a 20 s receive
// limit, or -1.
inline int connectTo(int port, Loopback host = Loopback::v4) {
    int fd = socket(host == Loopback::v4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    timeval tv{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int rc;
    if (host == Loopback::v4) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } else {
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
        addr.sin6_addr = in6addr_loopback;
        addr.sin6_port = htons(static_cast<uint16_t>(port));
        rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    if (rc != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline bool sendText(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// Everything until the peer closes; nullopt on a receive error or time-out.
inline std::optional<std::string> readToEnd(int fd) {
    std::string all;
    char buf[4096];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0) return std::nullopt;
        if (n == 0) return all;
        all.append(buf, static_cast<size_t>(n));
    }
}

inline Response parse(const std::string& raw) {
    Response r;
    size_t end = raw.find("\r\n\r\n");
    r.head = raw.substr(0, end);
    if (end != std::string::npos) r.body = raw.substr(end + 4);
    if (raw.starts_with("HTTP/1.1 ") && raw.size() >= 12) r.status = std::stoi(raw.substr(9, 3));
    return r;
}

// Sends request and returns the parsed answer (status 0 when none came).
inline Response roundTrip(int port, const std::string& request, Loopback host = Loopback::v4) {
    int fd = connectTo(port, host);
    if (fd < 0) return {};
    Response r;
    if (sendText(fd, request)) {
        if (auto raw = readToEnd(fd)) r = parse(*raw);
    }
    close(fd);
    return r;
}

inline Response get(int port, const std::string& target, const std::string& method = "GET") {
    return roundTrip(port, method + " " + target + " HTTP/1.1\r\nHost: localhost\r\nUser-Agent: test\r\n\r\n");
}

}  // namespace rawhttp
