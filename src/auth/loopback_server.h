// A small one-shot HTTP/1.1 server on the loopback interface, for the login
// callback: one listener on 127.0.0.1 with a port chosen by the system, a
// server thread that accepts connections, one handler thread per
// connection, exact-path routes, one request per connection (answered with
// "Connection: close"; a request body is never read), and a graceful
// shutdown.
#pragma once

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

class LoopbackServer {
public:
    // Listens on TCP 127.0.0.1:0. Error: "listen tcp 127.0.0.1:0: %s".
    static util::Result<std::unique_ptr<LoopbackServer>> Listen();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // The port the listener is bound to.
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

private:
    struct Conn {
        int fd = -1;
        std::thread thread;
        bool done = false;
    };

    LoopbackServer(int listenFd, int stopRead, int stopWrite, int port);
    void serve();
    void serveConn(Conn* c);
    void reapFinished();

    int listenFd_;
    int stopRead_;
    int stopWrite_;
    int port_;
    std::map<std::string, HTTPHandler> routes_;
    std::function<void(util::Error)> onServeError_;
    std::thread serverThread_;
    std::mutex mu_;
    std::list<std::unique_ptr<Conn>> conns_;
    bool shutDown_ = false;
};

}  // namespace auth
