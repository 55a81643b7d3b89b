#include "http/exchange.h"

#include <filesystem>
#include <optional>
#include <string>

#include <zlib.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/harness.h"
#include "support/raw_http_server.h"
#include "support/scripted_server.h"
#include "support/tls_server.h"
#include "util/text.h"

using namespace testsupport;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

namespace {

// Counts what the exchange hands on.
struct CountingSink : http::BodySink {
    size_t received = 0;
    util::Status write(std::string_view chunk) override {
        received += chunk.size();
        return {};
    }
};

}  // namespace

namespace {

// size bytes of zeros, gzip-compressed: a few KiB on the wire.
std::string gzipOfZeros(size_t size) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string in(size, '\0'), out(deflateBound(&z, size), '\0');
    z.next_in = reinterpret_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

// An answer counts only when it arrived whole: a body cut short of its
// length, a broken chunked body, or bytes that are not HTTP at all are
// transport failures, whatever the status said.
TEST(ExchangeAnswers, CutOrMalformedAnswersAreNoAnswer) {
    struct Case {
        std::string name;
        std::string bytes;  // written after the request head, then the connection closes
        std::string reason;  // regex
    };
    const Case cases[] = {
        {"cut before Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"workspaces\":[]}",
         "unexpected EOF"},
        {"cut error page", "HTTP/1.1 500 Oops\r\nContent-Length: 64\r\n\r\n{\"error\":\"x\"}", "unexpected EOF"},
        {"cut chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n{\"workspaces\":[]",
         ".+"},
        {"garbage status line", "garbage\r\n\r\n", "malformed HTTP response"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        RawServer srv([&](const RawServer::Conn& c) { c.send(tc.bytes); });
        http::Exchange t;
        auto r = t.send({.url = srv.url() + "/v1/workspaces"});
        ASSERT_FALSE(r) << "status " << r->status;
        const auto* te = r.error().find<http::ExchangeError>();
        ASSERT_NE(te, nullptr);
        EXPECT_THAT(te->Reason.text(), MatchesRegex(tc.reason));
        EXPECT_FALSE(te->TimedOut);
    }
}

TEST(ExchangeAnswers, BodiesAreCappedAfterDecompression) {
    const size_t limit = size_t{1} << 20;
    const std::string bomb = gzipOfZeros(8 * limit);
    ASSERT_LT(bomb.size(), limit / 16);
    struct Case {
        std::string name;
        RawServer::Answer answer;
    };
    const Case cases[] = {
        {"endless body", [](const RawServer::Conn& c) {
             if (!c.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n")) return;
             const std::string block(64 * 1024, ' ');
             while (c.send(block)) {
             }
         }},
        {"gzip bomb", [&](const RawServer::Conn& c) {
             c.send(fmt::format("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: {}\r\n\r\n", bomb.size()) +
                    bomb);
         }},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        RawServer srv(tc.answer);
        http::Exchange t;
        auto r = t.send({.url = srv.url() + "/v1/workspaces", .limit = limit});
        ASSERT_FALSE(r);
        const auto* te = r.error().find<http::ExchangeError>();
        ASSERT_NE(te, nullptr);
        EXPECT_EQ(te->Reason.text(), "the answer (status 200) is larger than the 1 MiB limit; it was not read to its end");
    }
    // Exactly at the limit is still an answer.
    RawServer exact([&](const RawServer::Conn& c) {
        c.send(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", limit) + std::string(limit, 'x'));
    });
    http::Exchange t;
    auto r = t.send({.url = exact.url() + "/", .limit = limit});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->body.size(), limit);
}

// Bodies past the first megabyte grow in another store: they must still
// arrive byte for byte, with or without an announced length.
TEST(ExchangeAnswers, LargeBodiesArriveWhole) {
    std::string body(5 * (size_t{1} << 20) + 321, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i * 7 % 26);
    struct Case {
        std::string name;
        RawServer::Answer answer;
    };
    const Case cases[] = {
        {"chunked", [&](const RawServer::Conn& c) {
             if (!c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
             for (size_t at = 0; at < body.size(); at += 40000) {
                 std::string_view piece = std::string_view(body).substr(at, 40000);
                 if (!c.send(fmt::format("{:x}\r\n", piece.size())) || !c.send(piece) || !c.send("\r\n")) return;
             }
             c.send("0\r\n\r\n");
         }},
        {"until the connection closes", [&](const RawServer::Conn& c) {
             c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body);
         }},
        {"announced length", [&](const RawServer::Conn& c) {
             c.send(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", body.size()) + body);
         }},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        RawServer srv(tc.answer);
        http::Exchange t;
        auto r = t.send({.url = srv.url() + "/"});
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->body.size(), body.size());
        EXPECT_TRUE(r->body == body) << "the body came back changed";
    }
}

TEST(ExchangeAnswers, TimeLimitBoundsTheRequestInFlight) {
    RawServer stall([](const RawServer::Conn& c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{");
        c.pause(30000);
    });
    http::Exchange t;
    t.setTimeLimit(std::chrono::milliseconds(300));
    auto r = t.send({.url = stall.url() + "/"});
    ASSERT_FALSE(r);
    const auto* te = r.error().find<http::ExchangeError>();
    ASSERT_NE(te, nullptr);
    EXPECT_TRUE(te->TimedOut);
    EXPECT_TRUE(r.error().find<http::ExchangeError>()->TimedOut);
    EXPECT_THAT(te->Reason.text(), MatchesRegex("read tcp 127\\.0\\.0\\.1:[0-9]+: i/o timeout"));
}

// The limit is a deadline for the whole request: redirects share it. Each
// hop of this server takes 0.6 s, so a 1 s limit ends the second hop, where
// a fresh limit for every hop would run on to the redirect count.
TEST(ExchangeAnswers, TimeLimitSpansTheRedirects) {
    RawServer looping([](const RawServer::Conn& c) {
        if (c.pause(600)) c.send("HTTP/1.1 307 Temporary Redirect\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n");
    });
    http::Exchange t;
    t.setTimeLimit(std::chrono::milliseconds(1000));
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);  // the next request starts with the whole limit again
        auto r = t.send({.url = looping.url() + "/"});
        ASSERT_FALSE(r);
        const auto* te = r.error().find<http::ExchangeError>();
        ASSERT_NE(te, nullptr);
        EXPECT_TRUE(te->TimedOut) << te->text();
        EXPECT_EQ(te->URL, looping.url() + "/again");
        EXPECT_EQ(looping.connections(), 2 * round);
    }
}

// An untrusted (self-signed) certificate is refused; one named by
// SSL_CERT_FILE, or found in a folder of SSL_CERT_DIR (a list separated by
// ":"), is trusted, but only for the name it was made for.
// The values come from the caller, never from the process environment.
TEST(ExchangeTLS, TrustsCertificatesNamedByTheEnvironment) {
    TempDir dir;
    TLSServer srv(dir.path());
    std::filesystem::create_directory(dir.file("ca"));
    std::filesystem::copy_file(srv.certFile(), dir.file("ca/" + srv.hashName()));
    std::filesystem::create_directory(dir.file("empty"));
    const std::string wrongName = "https://localhost:" + srv.url().substr(srv.url().rfind(':') + 1);
    struct Case {
        std::string name;
        std::optional<std::string> file, folder;
        std::string url;
        bool trusted;
        bool processHasThem = false;  // the process environment names the certificate meanwhile
    };
    const Case cases[] = {
        {"neither", std::nullopt, std::nullopt, srv.url(), false},
        {"SSL_CERT_FILE", srv.certFile(), std::nullopt, srv.url(), true},
        {"SSL_CERT_DIR", std::nullopt, dir.file("ca"), srv.url(), true},
        {"SSL_CERT_DIR, a list", std::nullopt, dir.file("empty") + ":" + dir.file("ca"), srv.url(), true},
        {"both", srv.certFile(), dir.file("ca"), srv.url(), true},
        {"empty values", std::string(), std::string(), srv.url(), false},
        {"SSL_CERT_FILE, another name", srv.certFile(), std::nullopt, wrongName, false},
        {"SSL_CERT_DIR, another name", std::nullopt, dir.file("ca"), wrongName, false},
        {"only the process environment", std::nullopt, std::nullopt, srv.url(), false, true},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        ScopedEnv process;
        if (tc.processHasThem) {
            process.set("SSL_CERT_FILE", srv.certFile());
            process.set("SSL_CERT_DIR", dir.file("ca"));
        }
        const auto certs = util::certificateEnvironment([&](const std::string& name) {
            return name == "SSL_CERT_FILE" ? tc.file : name == "SSL_CERT_DIR" ? tc.folder : std::nullopt;
        });
        http::Exchange t(certs);
        auto r = t.send({.url = tc.url + "/"});
        if (tc.trusted) {
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ(r->status, 200);
            EXPECT_EQ(r->body, "ok");
        } else {
            ASSERT_FALSE(r);
            const auto* te = r.error().find<http::ExchangeError>();
            ASSERT_NE(te, nullptr);
            EXPECT_THAT(te->Reason.text(), StartsWith("tls: "));
        }
    }
}

// The limit holds whether the length is announced or not, and counts the
// bytes handed on; a body of exactly the limit is whole.
TEST(ExchangeAnswers, AStreamedBodyStopsPastItsLimit) {
    const size_t limit = size_t{1} << 20;
    struct Case {
        const char* name;
        testsupport::RawServer::Answer answer;
        const char* want;  // error text, or "" for success
        size_t maxReceived;
    };
    const Case cases[] = {
        {"endless chunked body", [](const testsupport::RawServer::Conn& c) {
             if (!c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
             const std::string chunk = "10000\r\n" + std::string(0x10000, '#') + "\r\n";
             while (c.send(chunk)) {
             }
         }, "the answer (status 200) is larger than the 1 MiB limit; it was not read to its end", limit},
        {"endless body without a length", [](const testsupport::RawServer::Conn& c) {
             if (!c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
             const std::string block(0x10000, '#');
             while (c.send(block)) {
             }
         }, "the answer (status 200) is larger than the 1 MiB limit; it was not read to its end", limit},
        {"announced past the limit", [=](const testsupport::RawServer::Conn& c) {
             c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(limit + 1) + "\r\n\r\n" + std::string(limit + 1, '#'));
         }, "the answer (status 200) is larger than the 1 MiB limit; it was not read to its end", 0},
        {"exactly the limit", [=](const testsupport::RawServer::Conn& c) {
             c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(limit) + "\r\n\r\n" + std::string(limit, '#'));
         }, "", limit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::RawServer srv(c.answer);
        http::Exchange exchange;
        CountingSink sink;
        auto r = exchange.send({.url = srv.url() + "/x", .bodies = http::Bodies::Only200, .limit = limit}, sink);
        const size_t received = sink.received;
        EXPECT_LE(received, c.maxReceived);
        if (*c.want == '\0') {
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ(r->status, 200);
            EXPECT_EQ(received, limit);
        } else {
            ASSERT_FALSE(r);
            const auto* te = r.error().as<http::ExchangeError>();
            ASSERT_NE(te, nullptr);
            EXPECT_EQ(te->Reason.text(), c.want);
            EXPECT_TRUE(te->HeadArrived);
        }
    }
}


// One redirect policy for every caller: once on https, a redirect to plain
// http is refused before anything goes there, whatever the method; a
// redirect that stays on https is followed.
TEST(ExchangeRedirects, FromHTTPSToHTTPIsRefused) {
    TempDir dir;
    ScriptedServer plain;
    const std::string downgrade = plain.url() + "/v1/workspaces";
    TLSServer tls(dir.path(), {{"/down", downgrade}, {"/up", "/landed"}});
    http::Exchange t({.file = tls.certFile()});
    t.setToken("tok", tls.url());
    auto r = t.send({.url = tls.url() + "/down"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Get " + util::quote(tls.url() + "/down") + ": refused redirect from https to " +
                                    util::quote(downgrade));
    EXPECT_TRUE(plain.requests().empty());

    r = t.send({.url = tls.url() + "/up"});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "ok");
}

namespace {

// A URL refused before any request still names itself in the report, as
// written but for a password in it.
TEST(ExchangeURLs, RefusedURLsLeaveThePasswordOut) {
    struct Case {
        std::string url;
        std::string want;
    };
    const Case cases[] = {
        {"http://ci:hunter2@127.0.0.1:1/\x01", "parse \"http://ci:***@127.0.0.1:1/\\x01\": invalid control character in URL"},
        {"http://ci:hunter2@127.0.0.1:1 x", "parse \"http://ci:***@127.0.0.1:1 x\": invalid character \" \" in URL"},
        {"http://ci:hunter2@127.0.0.1:99999/v1", "parse \"http://ci:***@127.0.0.1:99999/v1\": invalid port"},
        {"http://ci@127.0.0.1:99999/v1", "parse \"http://ci@127.0.0.1:99999/v1\": invalid port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto st = http::checkURL(c.url);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().text(), c.want);
    }
}

}  // namespace
