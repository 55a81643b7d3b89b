// The login callback server's request reader on untrusted bytes, over a real
// loopback connection: the input is sent as one request (and the sending
// side closed), the answer read to its end. The server runs with the real
// callback route and a small head limit, so that the limit is reached by
// inputs of the size libFuzzer tries.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "auth/login.h"
#include "auth/loopback_server.h"
#include "fuzz_support.h"

namespace {

using fuzzsupport::check;

struct Server {
    auth::tokenHandover handover;
    std::unique_ptr<auth::LoopbackServer> srv;

    Server() {
        auto s = auth::LoopbackServer::Listen(
            {.maxHeadBytes = 1024, .maxConnections = 4, .headDeadline = std::chrono::seconds(5)});
        check(s.has_value(), "listening on the loopback interface");
        srv = std::move(*s);
        srv->Handle("/cb", auth::callbackHandler(handover));
        check(srv->Start([](util::Error) { fuzzsupport::fail("the server stopped accepting"); }).has_value(),
              "starting the server");
    }
};

std::string exchange(int port, std::string_view request) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(fd >= 0, "socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    check(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "connecting to the server");
    // The server may answer and close before reading everything (a head
    // over the limit): a failed send is then expected.
    for (size_t off = 0; off < request.size();) {
        ssize_t n = send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    std::string answer;
    char buf[4096];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        answer.append(buf, static_cast<size_t>(n));
        check(answer.size() < 64 * 1024, "the answer does not end");
    }
    close(fd);
    return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Server server;
    const std::string answer = exchange(server.srv->Port(), std::string_view(reinterpret_cast<const char*>(data), size));
    if (!answer.empty()) {
        check(answer.starts_with("HTTP/1.1 "), "an answer without a status line", answer);
        check(answer.find("\r\nConnection: close\r\n") != std::string::npos, "an answer that keeps the connection", answer);
    }
    // Empty the hand-over slots so that every input meets the same state.
    while (!std::holds_alternative<auth::tokenHandover::TimedOut>(server.handover.wait(std::chrono::nanoseconds(0)))) {
    }
    return 0;
}
