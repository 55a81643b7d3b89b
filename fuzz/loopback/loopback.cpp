// The login callback server's request reader on untrusted bytes: the input
// is sent as one request over a connected pair of stream sockets and the
// sending side closed, the server serves its end with the real callback
// route and a small head limit (reached by inputs of the size libFuzzer
// tries), and the answer is read to its end.
//
// The connection is served on this thread, so that it has finished, and
// freed what it allocated, when the input ends: a connection thread still
// running then makes libFuzzer's per-input leak check run while that thread
// works, and the check can miss pointers a running thread holds. A socket
// pair instead of a TCP connection per input leaves no port in TIME_WAIT,
// which at this rate would use up the local ports within seconds.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "auth/login.h"
#include "auth/loopback_server.h"
#include "fuzz_support.h"

namespace {

using fuzzsupport::check;

constexpr size_t kHeadLimit = 1024;
// Sent in one non-blocking call before the server reads anything, so it
// must fit in the socket buffer; the server reads no more than the head
// limit anyway.
constexpr size_t kMaxInput = 64 * 1024;

struct Server {
    auth::TokenHandover handover;
    // How often the callback route ran for the current input. Only then is
    // the hand-over looked at: waiting on an empty one costs a futex call,
    // as much as the rest of an input.
    int callbacks = 0;
    std::unique_ptr<auth::LoopbackServer> srv;

    Server() {
        // The whole input is in the socket before the server reads, so the
        // head deadline can only pass while the process is stalled; at
        // nice 19 on a busy machine a 5 s deadline did pass once, and the
        // server closed the unread input, which resets the connection. A
        // server that really waits is caught by libFuzzer's -timeout.
        auto s = auth::LoopbackServer::Listen(
            {.maxHeadBytes = kHeadLimit, .maxConnections = 1, .headDeadline = std::chrono::hours(1)});
        check(s.has_value(), "creating the server");
        srv = std::move(*s);
        srv->Handle("/cb", [this, route = auth::callbackHandler(handover)](const auth::HTTPRequest& req,
                                                                          auth::HTTPResponse& resp) {
            ++callbacks;
            route(req, resp);
        });
    }
};

std::string exchange(auth::LoopbackServer& srv, std::string_view request) {
    int sv[2];
    check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0, "socketpair");
    const ssize_t sent = send(sv[0], request.data(), request.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    check(sent == static_cast<ssize_t>(request.size()), "sending the input in one piece");
    shutdown(sv[0], SHUT_WR);
    srv.ServeConnection(sv[1]);
    std::string answer;
    char buf[4096];
    for (;;) {
        const ssize_t n = recv(sv[0], buf, sizeof buf, MSG_DONTWAIT);
        // EAGAIN: the server's end is still open; ECONNRESET: it was closed
        // with input unread.
        if (n < 0) fuzzsupport::fail("reading the answer", std::strerror(errno));
        if (n == 0) break;
        answer.append(buf, static_cast<size_t>(n));
        check(answer.size() < 64 * 1024, "the answer does not end");
    }
    close(sv[0]);
    return answer;
}

// Whether the server has a whole request head to answer: a blank line
// within the head limit, or more bytes than the limit (answered with 431).
bool headComplete(std::string_view in) {
    if (in.size() > kHeadLimit) return true;
    return in.find("\n\n") != std::string_view::npos || in.find("\r\n\r\n") != std::string_view::npos;
}

void checkAnswer(std::string_view in, std::string_view answer, const auth::TokenHandover::Outcome& handed) {
    if (!headComplete(in)) {
        check(answer.empty(), "an answer to a head cut short", answer);
        check(std::holds_alternative<auth::TokenHandover::TimedOut>(handed), "a hand-over without a request");
        return;
    }
    check(answer.starts_with("HTTP/1.1 ") && answer.size() >= 13 && answer[12] == ' ', "no status line", answer);
    int status = 0;
    const auto [end, ec] = std::from_chars(answer.data() + 9, answer.data() + 12, status);
    check(ec == std::errc() && end == answer.data() + 12 && status >= 100, "no status code", answer);

    const size_t headEnd = answer.find("\r\n\r\n");
    check(headEnd != std::string_view::npos, "an answer head without its end", answer);
    const std::string_view head = answer.substr(0, headEnd + 2);
    const std::string_view body = answer.substr(headEnd + 4);
    check(head.find("\r\nConnection: close\r\n") != std::string_view::npos, "an answer that keeps the connection",
          answer);
    const std::string_view lengthName = "\r\nContent-Length: ";
    const size_t at = head.find(lengthName);
    check(at != std::string_view::npos && head.find(lengthName, at + 1) == std::string_view::npos,
          "not exactly one Content-Length", answer);
    size_t length = 0;
    const char* from = head.data() + at + lengthName.size();
    const auto [lenEnd, lenEc] = std::from_chars(from, head.data() + head.size(), length);
    check(lenEc == std::errc() && lenEnd != from && *lenEnd == '\r', "a Content-Length that is no number", answer);
    // An answer to HEAD has no body whatever its length says.
    check(length == body.size() || (body.empty() && in.starts_with("HEAD ")), "a Content-Length that is wrong",
          answer);

    // The only route is the callback: it answers 200 exactly when it hands
    // over a token, and 400 when it hands over an error.
    const bool token = std::holds_alternative<std::string>(handed);
    check(token == (status == 200), "a 200 answer and a token hand-over disagree", answer);
    if (token) check(!std::get<std::string>(handed).empty(), "an empty token handed over");
    if (std::holds_alternative<util::Error>(handed)) check(status == 400, "an error hand-over with another status", answer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return -1;
    static Server server;
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    server.callbacks = 0;
    const std::string answer = exchange(*server.srv, in);

    check(server.callbacks <= 1, "one request routed more than once");
    // The callback hands over a token or an error every time it runs, which
    // also empties the slot for the next input.
    auth::TokenHandover::Outcome handed = auth::TokenHandover::TimedOut{};
    if (server.callbacks == 1) {
        handed = server.handover.wait(std::chrono::nanoseconds(0));
        check(!std::holds_alternative<auth::TokenHandover::TimedOut>(handed), "a callback without a hand-over");
    }
    checkAnswer(in, answer, handed);
    return 0;
}
