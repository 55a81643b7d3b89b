#include "auth/loopback_server.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "auth/login.h"
#include "support/fixtures.h"
#include "support/raw_http_client.h"

namespace {

// A socket bound (not listening) to [::1]:port with IPV6_V6ONLY, or -1.
int bindIPv6(int port) {
    // Port 0 lets the system choose. The caller owns the returned descriptor and holds the port
    // until closing it; -1 covers a missing ::1 as well as a port already in use.
    int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    addr.sin6_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Writes a setting of the calling thread's network namespace; false on failure.
bool setNetSetting(const char* path, const std::string& value) {
    // A file that cannot be opened sets the stream's fail state, which makes the later write do
    // nothing and the result false.
    std::ofstream f(path);
    f << value;
    // The text sits in the stream's buffer until here, so a value the kernel refuses shows up as
    // an error only after this close. Testing the stream earlier would report success.
    f.close();
    return static_cast<bool>(f);
}

// The ports the system chooses from ("LOW HIGH"), for binding to port 0 and
// for the local end of outgoing connections alike.
void setPortRange(const std::string& range) {
    // A failure is recorded but does not stop the caller, which goes on with the old range.
    EXPECT_TRUE(setNetSetting("/proc/sys/net/ipv4/ip_local_port_range", range)) << range;
}

// Runs body on a thread of its own inside a new network namespace whose
// loopback interface is up, and which has IPv6 on its loopback or not.
// Returns why that could not be set up (no privilege for namespaces), or ""
// after body ran.
std::string inFreshNetwork(bool ipv6, const std::function<void()>& body) {
    // Written by the thread below and read after the join, so it needs no lock.
    std::string why;
    std::thread t([&] {
        // A network namespace belongs to the thread that enters it, and so
        // do /proc/sys/net and the threads it starts.
        if (unshare(CLONE_NEWNET) != 0) {
            why = std::string("unshare: ") + std::strerror(errno);
            return;
        }
        // Done before lo comes up, so that ::1 is not assigned when it does. If the setting cannot
        // be written, body does not run and the reason is returned.
        if (!ipv6 && !setNetSetting("/proc/sys/net/ipv6/conf/lo/disable_ipv6", "1")) why = "switching IPv6 off";
        // Interface ioctls need some socket as a handle; this one carries no traffic. It must be
        // opened after unshare to act on the new namespace's lo, which starts out down.
        int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq ifr{};
        std::strcpy(ifr.ifr_name, "lo");
        // The current flags are read first so that setting IFF_UP leaves the others as they were.
        // The chain stops at the first failing step, and errno then belongs to that step.
        if (s < 0 || ioctl(s, SIOCGIFFLAGS, &ifr) != 0 || (ifr.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &ifr) != 0))
            why = std::string("bringing lo up: ") + std::strerror(errno);
        if (s >= 0) close(s);
        // Runs on this thread because the sockets body opens belong to the namespace of the thread
        // that opens them. A failed ASSERT in body returns from body alone and leaves why empty,
        // so it counts as a failure and not as a skip.
        if (why.empty()) body();
    });
    t.join();
    return why;
}

// Despite the name, a failure does not end the test: it is recorded and a null pointer comes back,
// since ASSERT macros cannot be used in a function that returns a value. Callers therefore check
// the pointer before using it.
std::unique_ptr<auth::LoopbackServer> listenOrDie() {
    auto s = auth::LoopbackServer::Listen();
    EXPECT_TRUE(s) << (s ? "" : s.error().text());
    return s ? std::move(*s) : nullptr;
}

TEST(LoopbackServer, ListensOnLoopbackWithASystemChosenPort) {
    auto srv = listenOrDie();
    ASSERT_TRUE(srv);
    EXPECT_GT(srv->Port(), 0);
    // The first server still holds its port here, so the system has to pick a different one.
    auto other = listenOrDie();
    ASSERT_TRUE(other);
    EXPECT_NE(other->Port(), srv->Port());
}

TEST(LoopbackServer, RoutesExactlyOnePathForEveryMethod) {
    auto srv = listenOrDie();
    ASSERT_TRUE(srv);
    // Guards seen, which handler threads write and the test thread reads and clears.
    std::mutex mu;
    std::vector<std::string> seen;
    srv->Handle("/cb", [&](const auth::HTTPRequest& req, auth::HTTPResponse& resp) {
        std::lock_guard lock(mu);
        // The "?" is added even without a query: "GET /cb?token=abc" is recorded as "GET /cb
        // ?token=abc", and a POST to plain "/cb" as "POST /cb ?".
        seen.push_back(req.method + " " + req.path + " ?" + req.rawQuery);
        resp.setHeader("Content-Type", "text/plain");
        resp.body = "hit";
    });
    ASSERT_TRUE(srv->Start(nullptr));
    const int port = srv->Port();

    struct Case {
        const char* name;
        std::string request;
        int wantStatus;
        std::string wantBody;
        std::string wantSeen;  // what the handler saw; "" when it must not run
    };
    // Routing compares the decoded path: "%63" is "c", so "/%63b" reaches "/cb", while "/cb/" and
    // "/CB" do not. In the absolute form the host and port are ignored, which is why port 1 in
    // that request does no harm.
    const Case cases[] = {
        {"get", "GET /cb?token=abc HTTP/1.1\r\nHost: x\r\n\r\n", 200, "hit", "GET /cb ?token=abc"},
        {"post with a body that is never read", "POST /cb HTTP/1.1\r\nContent-Length: 9\r\n\r\ntoken=abc", 200, "hit",
         "POST /cb ?"},
        {"other method", "DELETE /cb HTTP/1.0\r\n\r\n", 200, "hit", "DELETE /cb ?"},
        {"escaped path", "GET /%63b?a=1 HTTP/1.1\r\n\r\n", 200, "hit", "GET /cb ?a=1"},
        {"absolute form", "GET http://localhost:1/cb?token=t HTTP/1.1\r\n\r\n", 200, "hit", "GET /cb ?token=t"},
        {"bare line feeds", "GET /cb HTTP/1.1\nHost: x\n\n", 200, "hit", "GET /cb ?"},
        {"head has no body", "HEAD /cb HTTP/1.1\r\n\r\n", 200, "", "HEAD /cb ?"},
        {"trailing slash", "GET /cb/ HTTP/1.1\r\n\r\n", 404, "404 page not found\n", ""},
        {"other case", "GET /CB HTTP/1.1\r\n\r\n", 404, "404 page not found\n", ""},
        {"site icon", "GET /favicon.ico HTTP/1.1\r\n\r\n", 404, "404 page not found\n", ""},
        {"root", "GET /?token=abc HTTP/1.1\r\n\r\n", 404, "404 page not found\n", ""},
        {"not HTTP", "hello\r\n\r\n", 400, "400 Bad Request", ""},
        {"bad escape in path", "GET /c%zz HTTP/1.1\r\n\r\n", 400, "400 Bad Request", ""},
        {"bad header line", "GET /cb HTTP/1.1\r\nno colon here\r\n\r\n", 400, "400 Bad Request", ""},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(mu);
            seen.clear();
        }
        auto r = rawhttp::roundTrip(port, c.request);
        EXPECT_EQ(r.status, c.wantStatus) << c.name << "\n" << r.head;
        EXPECT_EQ(r.body, c.wantBody) << c.name;
        EXPECT_NE(r.head.find("\r\nConnection: close"), std::string::npos) << c.name << "\n" << r.head;
        // A 200 announces the 3 bytes of "hit" even for HEAD, whose body is left out. The error
        // answers announce their own text, for example 19 for "404 page not found" with its line
        // feed.
        EXPECT_NE(r.head.find("\r\nContent-Length: " + std::to_string(c.wantStatus == 200 ? 3 : c.wantBody.size())),
                  std::string::npos)
            << c.name << "\n" << r.head;
        std::lock_guard lock(mu);
        if (c.wantSeen.empty()) {
            EXPECT_TRUE(seen.empty()) << c.name;
        } else {
            // Comparing the whole vector also proves that the handler ran exactly once.
            EXPECT_EQ(seen, std::vector<std::string>{c.wantSeen}) << c.name;
        }
    }
    // The handler refers to mu and seen, which are destroyed before srv because they were declared
    // after it. Shutting down here makes sure no handler still runs by then.
    srv->Shutdown();
}

// A request of the given total head size (blank line included).
std::string requestOfSize(size_t size) {
    // The fixed parts take 10 and 13 bytes, so size must be at least 23; a smaller one would wrap
    // around in the subtraction. For 16384 the query value is 16361 letters long.
    const std::string before = "GET /cb?x=", after = " HTTP/1.1\r\n\r\n";
    return before + std::string(size - before.size() - after.size(), 'a') + after;
}

TEST(LoopbackServer, RequestHeadsAreLimitedTo16KiB) {
    auto srv = listenOrDie();
    ASSERT_TRUE(srv);
    std::atomic<int> calls = 0;
    srv->Handle("/cb", [&](const auth::HTTPRequest&, auth::HTTPResponse&) { ++calls; });
    ASSERT_TRUE(srv->Start(nullptr));
    struct Case {
        size_t size;
        int wantStatus;
    };
    // The first two sizes sit on either side of the limit: 16384 bytes are accepted and 16385 are
    // not. The third is far beyond it, and the client must still be able to read the 431.
    for (const Case c : {Case{16 * 1024, 200}, Case{16 * 1024 + 1, 431}, Case{(1 << 20) + 10, 431}}) {
        calls = 0;
        auto r = rawhttp::roundTrip(srv->Port(), requestOfSize(c.size));
        EXPECT_EQ(r.status, c.wantStatus) << c.size;
        EXPECT_EQ(calls.load(), c.wantStatus == 200 ? 1 : 0) << c.size;
    }
    srv->Shutdown();
}

TEST(RequestHeadScanner, FindsTheEndWhereverTheHeadIsCut) {
    struct Case {
        const char* name;
        std::string data;
        size_t want;  // npos: no end within the limit
        size_t limit = 1 << 20;
    };
    const Case cases[] = {
        {"CR LF", "GET / HTTP/1.1\r\nHost: x\r\n\r\nbody", 27},
        {"bare LF", "GET / HTTP/1.1\nHost: x\n\nbody", 24},
        {"the earlier of both endings", "GET / HTTP/1.1\nA: b\r\n\r\nc\n\n", 23},
        {"LF CR LF is no ending", "GET / HTTP/1.1\n\r\nA: b\n", std::string_view::npos},
        {"none yet", "GET / HTTP/1.1\r\nHost: x\r\n", std::string_view::npos},
        {"blank line at once", "\r\n\r\n", 4},
        {"ending just inside the limit", "GET / HTTP/1.1\r\n\r\n", 18, 18},
        {"ending just beyond the limit", "GET / HTTP/1.1\r\n\r\n", std::string_view::npos, 17},
    };
    for (const auto& c : cases) {
        // Every way of cutting the data in two, and byte by byte.
        for (size_t cut = 0; cut <= c.data.size(); ++cut) {
            auth::RequestHeadScanner sc;
            size_t got = sc.scan(std::string_view(c.data).substr(0, cut), c.limit);
            if (got == std::string_view::npos) got = sc.scan(c.data, c.limit);
            EXPECT_EQ(got, c.want) << c.name << ", cut at " << cut;
        }
        auth::RequestHeadScanner sc;
        size_t got = std::string_view::npos;
        for (size_t n = 1; n <= c.data.size() && got == std::string_view::npos; ++n)
            got = sc.scan(std::string_view(c.data).substr(0, n), c.limit);
        EXPECT_EQ(got, c.want) << c.name << ", byte by byte";
    }
}

TEST(LoopbackServer, ConnectionsBeyondTheLimitWaitForAFreeSlot) {
    // The deadline is long so that the idle connections keep both slots for the whole test; a slot
    // can then become free only by a client closing.
    auto made = auth::LoopbackServer::Listen({.maxConnections = 2, .headDeadline = std::chrono::seconds(60)});
    ASSERT_TRUE(made) << made.error().text();
    auto& srv = **made;
    srv.Handle("/cb", [](const auth::HTTPRequest&, auth::HTTPResponse& resp) { resp.body = "hit"; });
    ASSERT_TRUE(srv.Start(nullptr));

    int idle1 = rawhttp::connectTo(srv.Port());
    int idle2 = rawhttp::connectTo(srv.Port());
    // Connecting and sending succeed even with both slots taken, because the kernel completes the
    // connection in the listen queue before the server accepts it.
    int real = rawhttp::connectTo(srv.Port());
    ASSERT_GE(idle1, 0);
    ASSERT_GE(idle2, 0);
    ASSERT_GE(real, 0);
    ASSERT_TRUE(rawhttp::sendText(real, "GET /cb HTTP/1.1\r\n\r\n"));
    pollfd p{real, POLLIN, 0};
    // A result of 0 means that 300 ms passed with neither an answer nor a close.
    EXPECT_EQ(poll(&p, 1, 300), 0) << "a third connection was served beside two";

    close(idle1);  // frees a slot
    auto raw = rawhttp::readToEnd(real);
    ASSERT_TRUE(raw);
    EXPECT_EQ(rawhttp::parse(*raw).body, "hit");
    close(real);
    // idle2 is still open and silent, so Shutdown has to cut it off itself instead of waiting out
    // the 60 seconds.
    srv.Shutdown();
    close(idle2);
}

TEST(LoopbackServer, SilentAndSlowClientsAreCutOffSoTheCallbackGetsThrough) {
    auto made = auth::LoopbackServer::Listen({.maxConnections = 2, .headDeadline = std::chrono::milliseconds(300)});
    ASSERT_TRUE(made) << made.error().text();
    auto& srv = **made;
    srv.Handle("/cb", [](const auth::HTTPRequest&, auth::HTTPResponse& resp) { resp.body = "hit"; });
    ASSERT_TRUE(srv.Start(nullptr));

    int silent = rawhttp::connectTo(srv.Port());
    int slow = rawhttp::connectTo(srv.Port());
    ASSERT_GE(silent, 0);
    ASSERT_GE(slow, 0);
    // An unfinished head gains no extra time: the deadline counts from the accept, not from the
    // last byte received.
    ASSERT_TRUE(rawhttp::sendText(slow, "GET /cb?token=x HTTP/1.1\r\nHo"));
    // Both slots are taken at this point, so this request is served only after the deadline has
    // closed one of the connections above.
    auto r = rawhttp::get(srv.Port(), "/cb");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "hit");
    // Both were closed without an answer.
    EXPECT_EQ(rawhttp::readToEnd(silent), std::optional<std::string>(""));
    EXPECT_EQ(rawhttp::readToEnd(slow), std::optional<std::string>(""));
    close(silent);
    close(slow);
    srv.Shutdown();
}

// "localhost" may resolve to ::1 first: the server answers there too, so
// that no other local program can take that address and the token with it.
TEST(LoopbackServer, AnswersOnIPv6LoopbackAtTheSamePort) {
    // Binding to port 0 on ::1 is the test for IPv6 loopback; the probe is closed again at once.
    if (int probe = bindIPv6(0); probe < 0) {
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    } else {
        close(probe);
    }
    auto srv = listenOrDie();
    ASSERT_TRUE(srv);
    srv->Handle("/cb", [](const auth::HTTPRequest&, auth::HTTPResponse& resp) { resp.body = "hit"; });
    ASSERT_TRUE(srv->Start(nullptr));
    EXPECT_EQ(rawhttp::get(srv->Port(), "/cb").body, "hit");
    EXPECT_EQ(rawhttp::roundTrip(srv->Port(), "GET /cb HTTP/1.1\r\n\r\n", rawhttp::Loopback::v6).body, "hit");
    srv->Shutdown();
    // Port still returns the number after Shutdown, so the closed listener can be tried at its old
    // address.
    EXPECT_EQ(rawhttp::connectTo(srv->Port(), rawhttp::Loopback::v6), -1) << "still listening on ::1";
}

TEST(LoopbackServer, APortTakenOnIPv6IsGivenUpForAnother) {
    const std::string why = inFreshNetwork(true, [] {
        // Two ports to choose from; the one offered first is taken on ::1.
        setPortRange("40000 40001");
        const int first = testsupport::closedPort();
        // Bound without listening, which is enough to make another bind to this port on ::1 fail.
        const int taken = bindIPv6(first);
        ASSERT_GE(taken, 0);
        auto srv = listenOrDie();
        ASSERT_TRUE(srv);
        // Only two ports are on offer and one is blocked on ::1, so the server must have moved to
        // the other.
        EXPECT_NE(srv->Port(), first);
        srv->Handle("/cb", [](const auth::HTTPRequest&, auth::HTTPResponse& resp) { resp.body = "hit"; });
        ASSERT_TRUE(srv->Start(nullptr));
        setPortRange("41000 41999");  // room for the clients' own ports
        EXPECT_EQ(rawhttp::get(srv->Port(), "/cb").body, "hit");
        EXPECT_EQ(rawhttp::roundTrip(srv->Port(), "GET /cb HTTP/1.1\r\n\r\n", rawhttp::Loopback::v6).body, "hit");
        srv->Shutdown();
        close(taken);

        // With every port taken on ::1 there is no listening on 127.0.0.1
        // alone.
        setPortRange("42000 42001");
        const int taken1 = bindIPv6(42000), taken2 = bindIPv6(42001);
        ASSERT_GE(taken1, 0);
        ASSERT_GE(taken2, 0);
        auto none = auth::LoopbackServer::Listen();
        ASSERT_FALSE(none);
        // Only the common start is compared, since either listener's error may be the one
        // reported.
        EXPECT_TRUE(none.error().text().starts_with("listen tcp ")) << none.error().text();
        // The reason matters: a port in use on ::1 has to be an error, while a missing ::1 is
        // accepted and leaves the server on IPv4 alone.
        EXPECT_NE(none.error().text().find("address already in use"), std::string::npos) << none.error().text();
        close(taken1);
        close(taken2);
    });
    // The skip stands out here because inside the lambda it would return from the lambda only.
    if (!why.empty()) GTEST_SKIP() << why;
}

TEST(LoopbackServer, WithoutIPv6LoopbackListensOnIPv4Alone) {
    const std::string why = inFreshNetwork(false, [] {
        // Confirms the precondition, as with ::1 present the rest would prove nothing about the
        // IPv4-only case.
        ASSERT_EQ(bindIPv6(0), -1) << "::1 still there";
        auto srv = listenOrDie();
        ASSERT_TRUE(srv);
        srv->Handle("/cb", [](const auth::HTTPRequest&, auth::HTTPResponse& resp) { resp.body = "hit"; });
        ASSERT_TRUE(srv->Start(nullptr));
        EXPECT_EQ(rawhttp::get(srv->Port(), "/cb").body, "hit");
    });
    if (!why.empty()) GTEST_SKIP() << why;
}

TEST(LoopbackServer, CallbacksAfterTheFirstNeverBlock) {
    auto srv = listenOrDie();
    ASSERT_TRUE(srv);
    auth::TokenHandover handover;
    srv->Handle("/cb", auth::callbackHandler(handover));
    ASSERT_TRUE(srv->Start(nullptr));
    const int port = srv->Port();

    // Every callback gets its page although nobody takes the values.
    for (const char* token : {"first", "second", "third"}) {
        auto r = rawhttp::get(port, std::string("/cb?token=") + token);
        EXPECT_EQ(r.status, 200) << token;
        EXPECT_NE(r.head.find("\r\nContent-Type: text/html\r\n"), std::string::npos) << r.head;
        EXPECT_NE(r.body.find("Login successful"), std::string::npos) << token;
    }
    for (const char* target : {"/cb", "/cb?token=", "/cb?other=1"}) {
        auto r = rawhttp::get(port, target);
        EXPECT_EQ(r.status, 400) << target;
        EXPECT_NE(r.head.find("\r\nContent-Type: text/html\r\n"), std::string::npos) << r.head;
        EXPECT_NE(r.body.find("Login failed"), std::string::npos) << target;
    }
    srv->Shutdown();

    // The slots hold the first token and the first error; later ones were dropped.
    auto first = handover.wait(std::chrono::seconds(0));
    auto second = handover.wait(std::chrono::seconds(0));
    auto third = handover.wait(std::chrono::seconds(0));
    std::vector<std::string> got;
    for (auto* o : {&first, &second}) {
        if (auto* t = std::get_if<std::string>(o)) got.push_back("token " + *t);
        if (auto* e = std::get_if<util::Error>(o)) got.push_back("error " + e->text());
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"error callback received without token", "token first"}));
    EXPECT_TRUE(std::holds_alternative<auth::TokenHandover::TimedOut>(third));
}

TEST(TokenHandover, OneSlotEachOfferNeverBlocks) {
    auth::TokenHandover h;
    EXPECT_TRUE(h.offerToken("a"));
    EXPECT_FALSE(h.offerToken("b"));
    EXPECT_TRUE(h.offerError(util::makeError("e1")));
    EXPECT_FALSE(h.offerError(util::makeError("e2")));

    // A waiter is woken by a value offered from another thread.
    auth::TokenHandover w;
    std::thread t([&] { w.offerToken("late"); });
    auto got = w.wait(std::chrono::seconds(60));
    t.join();
    ASSERT_TRUE(std::holds_alternative<std::string>(got));
    EXPECT_EQ(std::get<std::string>(got), "late");
}

TEST(LoopbackServer, ServesAGivenConnectionOnTheCallingThreadAndClosesIt) {
    // A small limit keeps the oversized request short: 18 bytes of request line, 3 of header name,
    // 64 letters and 4 for the line ends make 89, over the 64 allowed.
    auto s = auth::LoopbackServer::Listen({.maxHeadBytes = 64});
    ASSERT_TRUE(s) << s.error().text();
    auto& srv = **s;
    // Needs no lock, as the handler is expected to run on this same thread.
    std::optional<std::thread::id> handledOn;
    srv.Handle("/cb", [&](const auth::HTTPRequest&, auth::HTTPResponse& resp) {
        handledOn = std::this_thread::get_id();
        resp.body = "hit";
    });
    // Not started: the socket pair is the only way in.

    struct Case {
        const char* name;
        std::string request;
        std::string wantStatusLine;  // "" when the connection is closed without an answer
        bool handled;
    };
    const Case cases[] = {
        {"callback", "GET /cb?token=t HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\n", true},
        {"other path", "GET /favicon.ico HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found\r\n", false},
        {"head over the limit", "GET /cb HTTP/1.1\r\nX: " + std::string(64, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large\r\n", false},
        {"head cut short by the client", "GET /cb HTTP/1.1\r\nHost: x\r\n", "", false},
        {"nothing sent", "", "", false},
    };
    for (const auto& c : cases) {
        handledOn.reset();
        int sv[2];
        // sv[0] plays the client and sv[1] is given to the server, which closes it; the test
        // closes only its own end.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0) << std::strerror(errno);
        timeval tv{20, 0};  // a server end left open fails the case instead of hanging it
        setsockopt(sv[0], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // The request has to be sent in full beforehand, since ServeConnection then occupies this
        // thread until it is finished.
        ASSERT_TRUE(rawhttp::sendText(sv[0], c.request)) << c.name;
        // Ends the input but keeps the way back open for the answer. Without it the unfinished
        // requests would hold ServeConnection until the head deadline, 10 seconds by default.
        shutdown(sv[0], SHUT_WR);
        srv.ServeConnection(sv[1]);
        auto answer = rawhttp::readToEnd(sv[0]);
        ASSERT_TRUE(answer) << c.name;
        // Where no answer is wanted the whole text is compared, so even one byte fails the case;
        // otherwise only the status line counts.
        EXPECT_EQ(answer->substr(0, c.wantStatusLine.empty() ? std::string::npos : c.wantStatusLine.size()),
                  c.wantStatusLine)
            << c.name;
        if (c.handled) {
            EXPECT_EQ(handledOn, std::this_thread::get_id()) << c.name;
        } else {
            EXPECT_FALSE(handledOn) << c.name;
        }
        // The server's end is closed, not merely shut down for writing.
        errno = 0;
        // Sending fails with EPIPE once the other end is closed. MSG_NOSIGNAL keeps that from
        // raising SIGPIPE, which would end the test program.
        EXPECT_EQ(send(sv[0], "x", 1, MSG_NOSIGNAL), -1) << c.name;
        EXPECT_EQ(errno, EPIPE) << c.name;
        close(sv[0]);
    }
}

TEST(LoopbackServer, ShutdownClosesIdleConnectionsAndStopsListening) {
    auto srv = listenOrDie();
    ASSERT_TRUE(srv);
    std::atomic<int> calls = 0;
    srv->Handle("/cb", [&](const auth::HTTPRequest&, auth::HTTPResponse&) { ++calls; });
    ASSERT_TRUE(srv->Start(nullptr));
    const int port = srv->Port();

    int idle = rawhttp::connectTo(port);  // sends nothing, like a browser's spare connection
    int partial = rawhttp::connectTo(port);
    ASSERT_GE(idle, 0);
    ASSERT_GE(partial, 0);
    // The head stops inside a header, so this connection has sent data but its request is not
    // complete.
    ASSERT_TRUE(rawhttp::sendText(partial, "GET /cb?token=x HTTP/1.1\r\nHost: "));
    // A complete exchange first, so both connections above have been accepted.
    EXPECT_EQ(rawhttp::get(port, "/favicon.ico").status, 404);

    srv->Shutdown();
    EXPECT_EQ(rawhttp::readToEnd(idle), std::optional<std::string>(""));
    EXPECT_EQ(rawhttp::readToEnd(partial), std::optional<std::string>(""));
    close(idle);
    close(partial);
    // The unfinished request named "/cb", so a count of 0 shows that cutting it off did not route
    // it.
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(rawhttp::connectTo(port), -1) << "still listening";
    srv->Shutdown();  // a second call is harmless
}

TEST(LoopbackServer, ShutdownWaitsForRequestsBeingHandled) {
    auto srv = listenOrDie();
    ASSERT_TRUE(srv);
    // A two-way handshake: the handler reports through started that it runs, then blocks until
    // release is set. A promise can be set only once, so this test must send just one request to
    // "/cb".
    std::promise<void> started, release;
    std::atomic<bool> finished = false;
    auto releaseFuture = release.get_future();
    srv->Handle("/cb", [&](const auth::HTTPRequest&, auth::HTTPResponse& resp) {
        started.set_value();
        releaseFuture.wait();
        resp.body = "done";
        finished = true;
    });
    ASSERT_TRUE(srv->Start(nullptr));
    // The client needs its own thread because get blocks until the answer arrives, which is after
    // the release.
    auto client = std::async(std::launch::async, [port = srv->Port()] { return rawhttp::get(port, "/cb"); });
    // Without this wait Shutdown could come before the request has fully arrived and cut the
    // connection off instead of waiting for it.
    started.get_future().wait();
    // Shutdown blocks the test thread, so the release has to come from another one. The 200 ms
    // leave a Shutdown that returns too early time to be caught with finished still false.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        release.set_value();
    });
    srv->Shutdown();
    EXPECT_TRUE(finished.load()) << "Shutdown returned while a request was being handled";
    releaser.join();
    // The answer must still reach the client in full, although Shutdown began before the handler
    // had set the body.
    auto r = client.get();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "done");
}

}  // namespace
