// A small one-shot HTTP/1.1 server on the loopback interface, for the login
// callback: one listener on 127.0.0.1 with a port chosen by the system (and
// one on [::1] at the same port where the machine has IPv6 loopback), a
// server thread that accepts connections, one handler thread per connection
// up to a limit, exact-path routes, one request per connection (answered
// with "Connection: close"; a request body is never read), and a graceful
// shutdown.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "util/error.h"

namespace auth {

struct HTTPRequest {
    std::string method;
    std::string target;    // the request target as sent
    std::string path;      // percent-decoded path
    std::string rawQuery;  // the text after "?", undecoded
    std::vector<std::pair<std::string, std::string>> headers;
};

struct HTTPResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Replaces a header of the same name (case-insensitive) or adds it.
    void setHeader(const std::string& name, const std::string& value);
};

using HTTPHandler = std::function<void(const HTTPRequest&, HTTPResponse&)>;

// Finds the blank line that ends a request head ("\r\n\r\n" or "\n\n"),
// looking at each byte once however the head arrives in pieces.
class RequestHeadScanner {
public:
    // Continues in buf (the whole head received so far, grown since the last
    // call) where the last call stopped, looking no further than its first
    // limit bytes. Returns the position just after the blank line, or npos.
    size_t scan(std::string_view buf, size_t limit);

private:
    size_t pos_ = 0;
};

// What one client can hold of the loopback server: the browser needs one
// short request, but anyone else on the machine may connect too.
struct LoopbackLimits {
    // Request line plus headers, blank line included; larger heads get 431.
    size_t maxHeadBytes = 16 * 1024;
    // Connections served at once; further ones wait in the listen queue.
    size_t maxConnections = 16;
    // From the accept to the end of the request head; then the connection is
    // closed without an answer.
    std::chrono::milliseconds headDeadline{10'000};
};

class LoopbackServer {
public:

    // Listens on TCP 127.0.0.1 with a port chosen by the system and on
    // [::1] at the same port, so that "localhost" reaches this server
    // whichever address it resolves to first. A port already taken on [::1]
    // is given up for another; without IPv6 loopback (no IPv6, or no ::1)
    // only 127.0.0.1 is used. Errors: "listen tcp 127.0.0.1:0: %s", "listen
    // tcp [::1]:%d: %s".
    static util::Result<std::unique_ptr<LoopbackServer>> Listen(LoopbackLimits limits = {});
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // The port the listeners are bound to.
    int Port() const { return port_; }

    // Routes requests whose decoded path is exactly path (any method) to
    // handler. Other paths get "404 page not found". Call before Start.
    void Handle(std::string path, HTTPHandler handler);

    // Starts the server thread. onServeError is called (from the server
    // thread) when accepting fails for a reason other than Shutdown.
    util::Status Start(std::function<void(util::Error)> onServeError);

    // Stops listening, closes connections whose request has not fully
    // arrived, and waits for the requests being handled to finish. Safe to
    // call more than once.
    void Shutdown();

    // Serves one connected stream socket on the calling thread the way an
    // accepted connection is served: one request head read within the head
    // deadline (counted from this call) and the head limit, routed,
    // answered, and fd closed, also when no answer is given. Needs no Start,
    // and takes none of the connection slots; after Shutdown a request that
    // has not fully arrived is cut off at once.
    void ServeConnection(int fd);

private:
    struct Conn {
        int fd = -1;
        std::thread thread;
        bool done = false;
    };

    LoopbackServer(std::vector<int> listenFds, int stopRead, int stopWrite, int wakeFd, int port, LoopbackLimits limits);
    void serve();
    void serveConn(Conn* c, std::chrono::steady_clock::time_point deadline);
    void answerConnection(int fd, std::chrono::steady_clock::time_point deadline);
    // Joins the threads of finished connections; returns how many remain.
    size_t reapFinished();
    void closeListeners();

    std::vector<int> listenFds_;  // 127.0.0.1 first, then [::1] if any
    int stopRead_;
    int stopWrite_;
    int wakeFd_;  // an eventfd a finished connection signals, freeing a slot
    int port_;
    LoopbackLimits limits_;
    std::map<std::string, HTTPHandler> routes_;
    std::function<void(util::Error)> onServeError_;
    std::thread serverThread_;
    std::mutex mu_;
    std::list<std::unique_ptr<Conn>> conns_;
    bool shutDown_ = false;
};

}  // namespace auth
