#include "auth/loopback_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "auth/login.h"
#include "support/raw_http_client.h"

namespace {

std::unique_ptr<auth::LoopbackServer> listenOrDie() {
    auto s = auth::LoopbackServer::Listen();
    EXPECT_TRUE(s) << (s ? "" : s.error().text());
    return s ? std::move(*s) : nullptr;
}

TEST(LoopbackServer, ListensOnLoopbackWithASystemChosenPort) {
    auto srv = listenOrDie();
    ASSERT_TRUE(srv);
    EXPECT_GT(srv->Port(), 0);
    auto other = listenOrDie();
    ASSERT_TRUE(other);
    EXPECT_NE(other->Port(), srv->Port());
}

TEST(LoopbackServer, RoutesExactlyOnePathForEveryMethod) {
    auto srv = listenOrDie();
    ASSERT_TRUE(srv);
    std::mutex mu;
    std::vector<std::string> seen;
    srv->Handle("/cb", [&](const auth::HTTPRequest& req, auth::HTTPResponse& resp) {
        std::lock_guard lock(mu);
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
        EXPECT_NE(r.head.find("\r\nContent-Length: " + std::to_string(c.wantStatus == 200 ? 3 : c.wantBody.size())),
                  std::string::npos)
            << c.name << "\n" << r.head;
        std::lock_guard lock(mu);
        if (c.wantSeen.empty()) {
            EXPECT_TRUE(seen.empty()) << c.name;
        } else {
            EXPECT_EQ(seen, std::vector<std::string>{c.wantSeen}) << c.name;
        }
    }
    srv->Shutdown();
}

TEST(LoopbackServer, OversizedRequestHeadIsRefused) {
    auto srv = listenOrDie();
    ASSERT_TRUE(srv);
    bool called = false;
    srv->Handle("/cb", [&](const auth::HTTPRequest&, auth::HTTPResponse&) { called = true; });
    ASSERT_TRUE(srv->Start(nullptr));
    auto r = rawhttp::roundTrip(srv->Port(), "GET /cb?x=" + std::string((1 << 20) + 10, 'a') + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(r.status, 431);
    srv->Shutdown();
    EXPECT_FALSE(called);
}

TEST(LoopbackServer, CallbacksAfterTheFirstNeverBlock) {
    auto srv = listenOrDie();
    ASSERT_TRUE(srv);
    auth::tokenHandover handover;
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
    EXPECT_TRUE(std::holds_alternative<auth::tokenHandover::TimedOut>(third));
}

TEST(TokenHandover, OneSlotEachOfferNeverBlocks) {
    auth::tokenHandover h;
    EXPECT_TRUE(h.offerToken("a"));
    EXPECT_FALSE(h.offerToken("b"));
    EXPECT_TRUE(h.offerError(util::makeError("e1")));
    EXPECT_FALSE(h.offerError(util::makeError("e2")));

    // A waiter is woken by a value offered from another thread.
    auth::tokenHandover w;
    std::thread t([&] { w.offerToken("late"); });
    auto got = w.wait(std::chrono::seconds(60));
    t.join();
    ASSERT_TRUE(std::holds_alternative<std::string>(got));
    EXPECT_EQ(std::get<std::string>(got), "late");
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
    ASSERT_TRUE(rawhttp::sendText(partial, "GET /cb?token=x HTTP/1.1\r\nHost: "));
    // A complete exchange first, so both connections above have been accepted.
    EXPECT_EQ(rawhttp::get(port, "/favicon.ico").status, 404);

    srv->Shutdown();
    EXPECT_EQ(rawhttp::readToEnd(idle), std::optional<std::string>(""));
    EXPECT_EQ(rawhttp::readToEnd(partial), std::optional<std::string>(""));
    close(idle);
    close(partial);
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(rawhttp::connectTo(port), -1) << "still listening";
    srv->Shutdown();  // a second call is harmless
}

TEST(LoopbackServer, ShutdownWaitsForRequestsBeingHandled) {
    auto srv = listenOrDie();
    ASSERT_TRUE(srv);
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
    auto client = std::async(std::launch::async, [port = srv->Port()] { return rawhttp::get(port, "/cb"); });
    started.get_future().wait();
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        release.set_value();
    });
    srv->Shutdown();
    EXPECT_TRUE(finished.load()) << "Shutdown returned while a request was being handled";
    releaser.join();
    auto r = client.get();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "done");
}

}  // namespace
