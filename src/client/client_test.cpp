#include "client/client.h"

#include <filesystem>
#include <sstream>
#include <variant>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/workspace.h"
#include "client/errors.h"
#include "credentials/credentials.h"
#include "support/harness.h"
#include "support/scripted_server.h"
#include "util/text.h"

using namespace testsupport;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// Distinctive text, so that finding it in a log or an error text can only mean that the token
// leaked.
const std::string kToken = "tok-SECRET-1234";

struct EchoRequest {
    std::string Name;
    int64_t Count = 0;
    static constexpr auto jsonFields() {
        return std::tuple{json::field("name", &EchoRequest::Name), json::field("count", &EchoRequest::Count)};
    }
};

class ClientTest : public ::testing::Test {
protected:
    // The client keeps writing to verbose_ after this returns, so it must not outlive the fixture;
    // the tests hold it in a local variable. Lines from several clients add up in the one log
    // unless a test clears it.
    client::Client make(const std::string& base, bool verbose = true) {
        return client::Client::New(base, kToken, verbose, verbose_);
    }
    void TearDown() override {
        // A request that was never sent leaves its stub behind, so it fails the test here even
        // when the client reported success.
        EXPECT_THAT(srv_.unusedStubs(), IsEmpty());
        // The token never shows in verbose output.
        EXPECT_THAT(verbose_.str(), Not(HasSubstr(kToken)));
    }

    ScriptedServer srv_;
    std::ostringstream verbose_;
};

// Several lines and a final line break, so that a comparison shows whether the body was kept byte
// for byte or tidied on the way.
const std::string kMultiLine404 = "{\n  \"error\": \"workspace not found\",\n  \"code\": \"NotFound\"\n}\n";

}  // namespace

// Other 2xx statuses are refused too: the 201 case carries a valid record and must still give an
// APIResponseError.
TEST_F(ClientTest, GetAcceptsOnly200) {
    struct Case {
        int status;
        std::string body;
    };
    const Case cases[] = {{204, ""}, {201, R"({"workspaces":[]})"}, {404, kMultiLine404}, {500, "  \n"}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.status);
        srv_.on("GET", "/v1/workspaces", reply(tc.status, tc.body));
        auto c = make(srv_.url());
        api::workspacesResponse out;
        auto st = c.Get("/v1/workspaces", out);
        ASSERT_FALSE(st);
        const auto* e = st.error().find<client::APIResponseError>();
        ASSERT_NE(e, nullptr) << st.error().text();
        EXPECT_EQ(e->Method, "GET");
        EXPECT_EQ(e->URL, srv_.url() + "/v1/workspaces");
        EXPECT_EQ(e->StatusCode, tc.status);
        EXPECT_EQ(e->Body, tc.body);  // whole body, as received
    }

    // Decoding ignores keys the record does not have and text behind the first JSON value, so
    // "extra" and the word trailing do no harm. Error bodies are read more strictly, through
    // decodeStrict.
    srv_.on("GET", "/v1/workspaces",
            reply(200, "{\n \"workspaces\": [{\"id\": 7, \"slug\": \"acme\", \"name\": \"Acme\", \"extra\": 1}]\n} trailing"));
    auto c = make(srv_.url());
    api::workspacesResponse out;
    auto st = c.Get("/v1/workspaces", out);
    ASSERT_TRUE(st) << st.error().text();
    ASSERT_TRUE(out.Workspaces.has_value());
    ASSERT_EQ(out.Workspaces->size(), 1u);
    EXPECT_EQ((*out.Workspaces)[0].ID, 7);
    EXPECT_EQ((*out.Workspaces)[0].Slug, "acme");

    auto reqs = srv_.requests();
    ASSERT_FALSE(reqs.empty());
    const auto& last = reqs.back();
    EXPECT_EQ(last.header("authorization"), "Bearer " + kToken);
    // No User-Agent goes out, while Accept-Encoding tells the server that compressed bodies are
    // welcome.
    EXPECT_FALSE(last.hasHeader("user-agent"));
    EXPECT_FALSE(last.header("accept-encoding").empty());
}

TEST_F(ClientTest, PostAndPutAcceptAny2xx) {
    struct Case {
        std::string method;
        int status;
        bool ok;
    };
    const Case cases[] = {{"POST", 200, true}, {"POST", 201, true}, {"POST", 204, true},  {"POST", 299, true},
                          {"POST", 300, false}, {"POST", 409, false}, {"PUT", 200, true},  {"PUT", 202, true},
                          {"PUT", 299, true},  {"PUT", 400, false}, {"PUT", 503, false}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.method + " " + std::to_string(tc.status));
        srv_.on(tc.method, "/v1/things/1", reply(tc.status, "not json"));
        auto c = make(srv_.url());
        EchoRequest req{"a<b", 3};
        // Without a record to fill, the body is never looked at.
        auto st = tc.method == "POST" ? c.Post("/v1/things/1", req) : c.Put("/v1/things/1", req);
        EXPECT_EQ(bool(st), tc.ok) << (st ? "" : st.error().text());
        if (!tc.ok) {
            const auto* e = st.error().find<client::APIResponseError>();
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->Method, tc.method);
            EXPECT_EQ(e->StatusCode, tc.status);
            EXPECT_EQ(e->Body, "not json");
        }
        const auto r = srv_.requests().back();
        EXPECT_EQ(r.method, tc.method);
        EXPECT_EQ(r.body, R"({"name":"a\u003cb","count":3})");
        EXPECT_EQ(r.header("content-type"), "application/json");
        EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size()));
        EXPECT_EQ(r.header("authorization"), "Bearer " + kToken);
        EXPECT_FALSE(r.hasHeader("expect"));
    }

    // With a record to fill, a 2xx body is decoded.
    srv_.on("PUT", "/v1/things/2", reply(201, R"({"name":"back","count":9})"));
    srv_.on("POST", "/v1/things/3", reply(200, "not json"));
    auto c = make(srv_.url());
    EchoRequest back;
    auto st = c.Put("/v1/things/2", EchoRequest{"x", 1}, back);
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_EQ(back.Name, "back");
    EXPECT_EQ(back.Count, 9);
    auto bad = c.Post("/v1/things/3", EchoRequest{}, back);
    ASSERT_FALSE(bad);
    EXPECT_THAT(bad.error().text(), StartsWith("decoding response: "));
    EXPECT_EQ(bad.error().find<client::APIResponseError>(), nullptr);
}

// A POST of an action sends no body and names no content type, whether or
// not the answer is read; failures are API errors like any other POST's.
TEST_F(ClientTest, PostWithoutABody) {
    srv_.on("POST", "/v1/orders/5/cancel", reply(204));
    srv_.on("POST", "/v1/orders/6/cancel", reply(200, R"({"name":"cancelled","count":6})"));
    srv_.on("POST", "/v1/orders/7/cancel", reply(409, "already shipped"));
    auto c = make(srv_.url());
    ASSERT_TRUE(c.Post("/v1/orders/5/cancel", client::noBody));
    EchoRequest back;
    auto st = c.Post("/v1/orders/6/cancel", client::noBody, back);
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_EQ(back.Name, "cancelled");
    EXPECT_EQ(back.Count, 6);
    auto refused = c.Post("/v1/orders/7/cancel", client::noBody);
    ASSERT_FALSE(refused);
    const auto* e = refused.error().find<client::APIResponseError>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->StatusCode, 409);
    EXPECT_EQ(e->Method, "POST");

    for (const auto& r : srv_.requests()) {
        SCOPED_TRACE(r.target);
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.body, "");
        EXPECT_EQ(r.header("content-length"), "0");
        EXPECT_FALSE(r.hasHeader("content-type"));
        EXPECT_EQ(r.header("authorization"), "Bearer " + kToken);
    }
    EXPECT_EQ(srv_.requests().size(), 3u);
}

TEST_F(ClientTest, EmptyBodyOn200IsADecodingError) {
    // The record to fill is what makes a body necessary: PutRaw decodes nothing and accepts the
    // same empty 200.
    srv_.on("GET", "/v1/workspaces", reply(200, ""));
    auto c = make(srv_.url());
    api::workspacesResponse out;
    auto st = c.Get("/v1/workspaces", out);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "decoding response: unexpected end of JSON input");
}

TEST_F(ClientTest, BaseURLTrailingSlashesAndPrefix) {
    srv_.on("GET", "/api/v1/workspaces", reply(200, R"({"workspaces":null})"));
    // The three slashes go but the /api prefix stays, so base and path join with a single slash.
    auto c = make(srv_.url() + "/api///");
    EXPECT_EQ(c.apiURL(), srv_.url() + "/api");
    api::workspacesResponse out;
    auto st = c.Get("/v1/workspaces", out);
    ASSERT_TRUE(st) << st.error().text();
    // A null list leaves the optional unset, whereas [] sets it to an empty list, as the redirect
    // test below shows.
    EXPECT_FALSE(out.Workspaces.has_value());
    EXPECT_EQ(verbose_.str(), "[verbose] GET " + srv_.url() + "/api/v1/workspaces\n[verbose] GET " + srv_.url() +
                                  "/api/v1/workspaces -> 200\n");
}

TEST_F(ClientTest, VerboseLines) {
    srv_.on("POST", "/v1/p", reply(201, "{}"));
    srv_.on("GET", "/v1/missing", reply(404, kMultiLine404));
    srv_.on("PUT", "/upload/k", reply(200, ""));
    auto c = make(srv_.url());
    EchoRequest out;
    ASSERT_TRUE(c.Post("/v1/p", EchoRequest{"n", 1}, out));
    EXPECT_FALSE(c.Get("/v1/missing", out));
    ASSERT_TRUE(c.PutRaw(srv_.url() + "/upload/k", "12345", {}));
    const std::string u = srv_.url();
    EXPECT_EQ(verbose_.str(), "[verbose] POST " + u + "/v1/p (22 bytes)\n"
                              "[verbose] POST " + u + "/v1/p -> 201\n"
                              "[verbose] GET " + u + "/v1/missing\n"
                              "[verbose] GET " + u + "/v1/missing -> 404\n"
                              "[verbose] PUT " + u + "/upload/k (5 bytes)\n"
                              "[verbose] PUT " + u + "/upload/k -> 200\n");

    // Quiet when off.
    std::ostringstream quiet;
    srv_.on("GET", "/v1/missing", reply(404, ""));
    auto q = client::Client::New(srv_.url(), kToken, false, quiet);
    EXPECT_FALSE(q.Get("/v1/missing", out));
    EXPECT_EQ(quiet.str(), "");
}

// Verbose lines go to a CI log and a terminal: a URL the server chose is
// shown with its control characters visible, a storage URL without its
// signature, and the API URL without a password written into it.
TEST_F(ClientTest, VerboseLinesShowURLsEscapedAndWithoutSecrets) {
    srv_.on("GET", "/v1/workspaces", reply(200, "{}"));
    srv_.on("PUT", "/bucket/k?X-Sig=abc123&exp=9", reply(200, ""));
    const std::string hostPort = srv_.url().substr(std::string("http://").size());
    auto c = make("http://ci:hunter2@" + hostPort);
    api::workspacesResponse out;
    ASSERT_TRUE(c.Get("/v1/workspaces", out));
    ASSERT_TRUE(c.PutRaw(srv_.url() + "/bucket/k?X-Sig=abc123&exp=9", "12345", {}));
    // The line before sending is written even for a URL that cannot go out.
    EXPECT_FALSE(c.PutRaw(srv_.url() + "/b\x1b]0;owned\x07/k\xc2\x9b?sig=abc123", "x", {}));
    const std::string u = srv_.url();
    EXPECT_EQ(verbose_.str(), "[verbose] GET http://ci:***@" + hostPort + "/v1/workspaces\n"
                              "[verbose] GET http://ci:***@" + hostPort + "/v1/workspaces -> 200\n"
                              "[verbose] PUT " + u + "/bucket/k?\u2026 (5 bytes)\n"
                              "[verbose] PUT " + u + "/bucket/k?\u2026 -> 200\n"
                              "[verbose] PUT " + u + "/b\\x1b]0;owned\\x07/k\\u009b?\u2026 (1 bytes)\n");

    // An upload that gets no answer is reported without the signature too.
    const std::string dead = "http://127.0.0.1:" + std::to_string(closedPort()) + "/k?sig=abc123";
    auto st = c.PutRaw(dead, "x", {});
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().text(), StartsWith("upload failed: Put \"http://127.0.0.1:"));
    EXPECT_THAT(st.error().text(), HasSubstr("/k?\u2026\": dial tcp"));
    EXPECT_THAT(st.error().text(), Not(HasSubstr("abc123")));
}

TEST_F(ClientTest, NoAnswerIsAnAPIRequestError) {
    const int port = closedPort();
    const std::string https = "https://127.0.0.1:" + std::to_string(srv_.port());
    srv_.on("GET", "/v1/drop", dropConnection());
    struct Case {
        std::string base;
        std::string path;
        std::string reason;  // regex of the transport's reason
    };
    const Case cases[] = {
        {"http://127.0.0.1:" + std::to_string(port), "/v1/workspaces",
         "dial tcp 127\\.0\\.0\\.1:" + std::to_string(port) + ": connect: connection refused"},
        {srv_.url(), "/v1/drop", "EOF"},
        {"localhost:8080", "/v1/workspaces", "unsupported protocol scheme \"localhost\""},
        {"127.0.0.1:8080", "/v1/workspaces", "unsupported protocol scheme \"\""},
        {"ftp://127.0.0.1", "/v1/workspaces", "unsupported protocol scheme \"ftp\""},
        // Never looked up: the tests' dead proxy on loopback refuses it first.
        {"http://nohost.invalid", "/v1/workspaces", ".*connect: connection refused"},
        {https, "/v1/workspaces", "tls: .+"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.base);
        verbose_.str("");
        auto c = make(tc.base);
        api::workspacesResponse out;
        auto st = c.Get(tc.path, out);
        ASSERT_FALSE(st);
        const auto* e = st.error().find<client::APIRequestError>();
        ASSERT_NE(e, nullptr) << st.error().text();
        const std::string url = tc.base + tc.path;
        EXPECT_EQ(e->Method, "GET");
        EXPECT_EQ(e->URL, url);
        const auto* te = e->Err.find<client::TransportError>();
        ASSERT_NE(te, nullptr);
        EXPECT_EQ(te->Op, "Get");
        EXPECT_EQ(te->URL, url);
        EXPECT_THAT(te->Reason.text(), MatchesRegex(tc.reason));
        EXPECT_THAT(st.error().text(), Not(HasSubstr(kToken)));
        // Only the line before sending.
        EXPECT_EQ(verbose_.str(), "[verbose] GET " + url + "\n");
    }

    // POST and PUT name their own operation.
    auto c = make("http://127.0.0.1:" + std::to_string(port));
    auto st = c.Put("/v1/x", EchoRequest{});
    ASSERT_FALSE(st);
    const auto* te = st.error().find<client::TransportError>();
    ASSERT_NE(te, nullptr);
    EXPECT_EQ(te->Op, "Put");
    EXPECT_EQ(st.error().find<client::APIRequestError>()->Method, "PUT");
}

TEST_F(ClientTest, URLThatCannotBeBuilt) {
    // A space in the query, a line break and a DEL character may not stand unescaped in a URL. The
    // client refuses them instead of escaping them, so callers have to escape the values they put
    // into a path.
    const std::string paths[] = {"/v1/projects?workspace=my team", "/v1/a\nb", "/v1/\x7f"};
    for (const auto& p : paths) {
        SCOPED_TRACE(p);
        auto c = make(srv_.url());
        api::workspacesResponse out;
        auto st = c.Get(p, out);
        ASSERT_FALSE(st);
        EXPECT_THAT(st.error().text(), StartsWith("creating request: parse \""));
        // Nothing was sent, as the empty request list below confirms, so this is not reported as a
        // request that failed.
        EXPECT_EQ(st.error().find<client::APIRequestError>(), nullptr);
    }
    EXPECT_TRUE(srv_.requests().empty());
}

// A "." or ".." segment is data (a BOM reference, a name): every call sends
// its path exactly as built, the storage upload included.
TEST_F(ClientTest, PathsGoOutAsBuilt) {
    const std::string paths[] = {"/v1/bom/1/../dnp", "/v1/bom/1/./dnp", "/v1/projects/..", "/v1/a/%2e%2E/b",
                                 "/v1/x/../../..", "/v1/./.././y?q=../z"};
    auto c = make(srv_.url(), false);
    std::vector<std::string> want;
    for (const auto& p : paths) {
        SCOPED_TRACE(p);
        srv_.on("GET", p, reply(200, "{}"));
        srv_.on("POST", p, reply(200, "{}"));
        srv_.on("PUT", p, reply(200, "{}"));
        srv_.on("PUT", p, reply(200, ""));
        EchoRequest out;
        EXPECT_TRUE(c.Get(p, out));
        EXPECT_TRUE(c.Post(p, EchoRequest{}, out));
        EXPECT_TRUE(c.Put(p, EchoRequest{}, out));
        EXPECT_TRUE(c.PutRaw(srv_.url() + p, "x", {}));
        want.insert(want.end(), {"GET " + p, "POST " + p, "PUT " + p, "PUT " + p});
    }
    std::vector<std::string> got;
    for (const auto& r : srv_.requests()) got.push_back(r.method + " " + r.target);
    EXPECT_EQ(got, want);
}

TEST_F(ClientTest, RedirectsCarryTheTokenOnlyToTheAPIOrigin) {
    ScriptedServer other;
    // The route leads from the API to another origin and back. The token has to be decided anew at
    // each hop: keeping it would hand it to the other server, and dropping it for good would leave
    // the last request without it.
    srv_.on("GET", "/v1/workspaces", reply(302, "", {{"Location", other.url() + "/elsewhere?x=1"}}));
    other.on("GET", "/elsewhere?x=1", reply(301, "", {{"Location", srv_.url() + "/v1/home"}}));
    srv_.on("GET", "/v1/home", reply(200, R"({"workspaces":[]})"));
    auto c = make(srv_.url());
    api::workspacesResponse out;
    auto st = c.Get("/v1/workspaces", out);
    ASSERT_TRUE(st) << st.error().text();
    ASSERT_TRUE(out.Workspaces.has_value());
    EXPECT_TRUE(out.Workspaces->empty());

    auto mine = srv_.requests();
    auto theirs = other.requests();
    ASSERT_EQ(mine.size(), 2u);
    ASSERT_EQ(theirs.size(), 1u);
    EXPECT_EQ(mine[0].header("authorization"), "Bearer " + kToken);
    EXPECT_FALSE(theirs[0].hasHeader("authorization"));
    EXPECT_EQ(mine[1].header("authorization"), "Bearer " + kToken);  // back home
    // Only the final answer is logged.
    EXPECT_EQ(verbose_.str(), "[verbose] GET " + srv_.url() + "/v1/workspaces\n[verbose] GET " + srv_.url() +
                                  "/v1/workspaces -> 200\n");
    EXPECT_THAT(other.unusedStubs(), IsEmpty());
}

TEST_F(ClientTest, RedirectMethodRules) {
    ScriptedServer other;
    // 303 (and 301/302) turn a POST into a GET without body; 307 repeats it.
    srv_.on("POST", "/v1/a", reply(303, "", {{"Location", other.url() + "/seen"}}));
    other.on("GET", "/seen", reply(200, "{}"));
    srv_.on("POST", "/v1/b", reply(307, "", {{"Location", "/v1/b2"}}));  // relative
    srv_.on("POST", "/v1/b2", reply(201, "{}"));
    auto c = make(srv_.url());
    EchoRequest out;
    ASSERT_TRUE(c.Post("/v1/a", EchoRequest{"x", 1}, out));
    ASSERT_TRUE(c.Post("/v1/b", EchoRequest{"y", 2}, out));

    auto o = other.requests();
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].body, "");
    EXPECT_FALSE(o[0].hasHeader("content-type"));
    EXPECT_FALSE(o[0].hasHeader("authorization"));
    auto m = srv_.requests();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[2].target, "/v1/b2");
    EXPECT_EQ(m[2].body, R"({"name":"y","count":2})");
    EXPECT_EQ(m[2].header("authorization"), "Bearer " + kToken);
    EXPECT_THAT(other.unusedStubs(), IsEmpty());
}

TEST_F(ClientTest, RedirectLimitsAndSchemes) {
    srv_.onSticky("GET", "/loop", reply(302, "", {{"Location", "/loop"}}));
    // Redirect targets go through the same scheme check as base URLs.
    srv_.on("GET", "/ftp", reply(302, "", {{"Location", "ftp://127.0.0.1/file"}}));
    auto c = make(srv_.url());
    api::workspacesResponse out;
    auto st = c.Get("/loop", out);
    ASSERT_FALSE(st);
    ASSERT_NE(st.error().find<client::APIRequestError>(), nullptr);
    EXPECT_THAT(st.error().text(), HasSubstr("stopped after 10 redirects"));
    EXPECT_EQ(srv_.requests().size(), 11u);  // the first request and ten redirects

    st = c.Get("/ftp", out);
    ASSERT_FALSE(st);
    ASSERT_NE(st.error().find<client::APIRequestError>(), nullptr);
    EXPECT_THAT(st.error().text(), HasSubstr("unsupported protocol scheme \"ftp\""));
}

TEST_F(ClientTest, ConnectionIsReused) {
    srv_.onSticky("GET", "/v1/workspaces", reply(200, "{}"));
    auto c = make(srv_.url());
    api::workspacesResponse out;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(c.Get("/v1/workspaces", out));
    auto reqs = srv_.requests();
    ASSERT_EQ(reqs.size(), 3u);
    // Three ports of zero would pass the comparisons below and prove nothing. A new connection
    // would normally come from another client port, so equal ports mean one connection.
    EXPECT_NE(reqs[0].remotePort, 0);
    EXPECT_EQ(reqs[1].remotePort, reqs[0].remotePort);
    EXPECT_EQ(reqs[2].remotePort, reqs[0].remotePort);
}

TEST_F(ClientTest, PutRawSendsBytesWithoutToken) {
    std::string data(3 * 1024 * 1024 + 1, '\0');
    // The step 7 shares no factor with 256, so each run of 256 bytes holds every byte value once,
    // NUL, CR and LF included. Handling the data as text anywhere on the way would change it.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 1);
    srv_.on("PUT", "/bucket/key?sig=abc%2F", reply(200, "ignored"));
    srv_.on("PUT", "/bucket/plain", reply(201, ""));
    auto c = make(srv_.url());
    auto st = c.PutRaw(srv_.url() + "/bucket/key?sig=abc%2F", data,
                       {{"content-type", "application/octet-stream"}, {"x-amz-META-foo", "bar"}});
    ASSERT_TRUE(st) << st.error().text();
    ASSERT_TRUE(c.PutRaw(srv_.url() + "/bucket/plain", "", {}));

    auto reqs = srv_.requests();
    ASSERT_EQ(reqs.size(), 2u);
    // Compared inside EXPECT_TRUE so that a mismatch prints the size and not 3 MiB of data.
    EXPECT_TRUE(reqs[0].body == data) << "received " << reqs[0].body.size() << " bytes";
    EXPECT_EQ(reqs[0].header("content-type"), "application/octet-stream");
    EXPECT_EQ(reqs[0].header("x-amz-meta-foo"), "bar");
    // The upload goes to the API's own origin here and still carries no token, so PutRaw does not
    // follow the origin rule of the redirects.
    EXPECT_FALSE(reqs[0].hasHeader("authorization"));
    EXPECT_FALSE(reqs[0].hasHeader("expect"));
    EXPECT_EQ(reqs[1].body, "");
    // An empty upload states its length of 0, and no content type is made up for it.
    EXPECT_EQ(reqs[1].header("content-length"), "0");
    EXPECT_FALSE(reqs[1].hasHeader("content-type"));
    EXPECT_FALSE(reqs[1].hasHeader("authorization"));
}

TEST_F(ClientTest, PutRawCanonicalHeaderNames) {
    // The wire form of the names, not just their lower-cased match.
    srv_.on("PUT", "/k", reply(200, ""));
    auto c = make(srv_.url());
    // Each part between hyphens gets a capital first letter and lower case after it, so META
    // becomes Meta and a-b becomes A-B.
    ASSERT_TRUE(c.PutRaw(srv_.url() + "/k", "x", {{"content-type", "text/plain"}, {"x-goog-META-a-b", "1"}}));
    auto reqs = srv_.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].rawHeaderNames.count("Content-Type"), 1u);
    EXPECT_EQ(reqs[0].rawHeaderNames.count("X-Goog-Meta-A-B"), 1u);
    EXPECT_EQ(reqs[0].rawHeaderNames.count("content-type"), 0u);
}

TEST_F(ClientTest, PutRawFailures) {
    const int port = closedPort();
    srv_.on("PUT", "/k", reply(403, "  <Error>\n  denied</Error>\n"));
    auto c = make(srv_.url());
    auto st = c.PutRaw(srv_.url() + "/k", "abc", {});
    ASSERT_FALSE(st);
    // The storage answer on one line, as the API report shows bodies.
    EXPECT_EQ(st.error().text(), "upload error 403: <Error> denied</Error>");

    // A whole error page is cut, and its control characters made visible.
    srv_.on("PUT", "/k", reply(403, "\x1b]0;owned\x07" + std::string(200 * 1024, 'x')));
    st = c.PutRaw(srv_.url() + "/k", "abc", {});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "upload error 403: \\x1b]0;owned\\x07" + std::string(400 - 10, 'x') + "...");

    // Nothing after the colon when the storage said nothing (blanks count as nothing).
    for (const std::string body : {"", " \r\n\t"}) {
        srv_.on("PUT", "/k", reply(502, body));
        st = c.PutRaw(srv_.url() + "/k", "abc", {});
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().text(), "upload error 502: ");
    }

    const std::string dead = "http://127.0.0.1:" + std::to_string(port) + "/k";
    st = c.PutRaw(dead, "abc", {});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "upload failed: Put " + util::quote(dead) + ": dial tcp 127.0.0.1:" +
                                     std::to_string(port) + ": connect: connection refused");
    EXPECT_EQ(st.error().find<client::APIRequestError>(), nullptr);
    EXPECT_NE(st.error().find<client::TransportError>(), nullptr);

    // A header value cannot smuggle in more header lines.
    st = c.PutRaw(srv_.url() + "/k", "abc", {{"x-a", "1\r\nAuthorization: Bearer x"}});
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().text(), StartsWith("upload failed: "));
    EXPECT_EQ(srv_.requests().size(), 4u);
}

TEST(ClientFromCredentials, ReadsTokenAndBaseURL) {
    ScriptedServer srv;
    TempDir home;
    std::ostringstream verbose;
    struct Case {
        std::string name;
        // No file, a record saved by the credentials module, or raw text
        // that no record gives.
        std::variant<std::monostate, credentials::Credentials, std::string> file;
        std::string apiURL;
        std::string want;  // "ok" or the error text (prefix)
    };
    const std::string token = makeJWT(R"({"sub":"u"})");
    const Case cases[] = {
        {"no file", std::monostate{}, "", "not logged in — run `trellisfab auth login` first"},
        {"empty token", credentials::Credentials{.APIURL = "http://x"}, "", "not logged in — run `trellisfab auth login` first"},
        {"null file", std::string("null"), "", "not logged in — run `trellisfab auth login` first"},
        {"bad json", std::string("{nope"), "", "loading credentials: "},
        // A stored line break would add header lines to every request.
        {"line break in the token", credentials::Credentials{.Token = token + "\r\nX-Injected: 1", .APIURL = "http://x"}, "",
         "stored token is malformed: byte " + std::to_string(token.size()) +
             " (0x0d) is not a token character — run `trellisfab auth login` again"},
        {"NUL in the token", credentials::Credentials{.Token = std::string("a.b\0.c", 6), .APIURL = "http://x"}, "",
         "stored token is malformed: byte 3 (0x00) is not a token character — run `trellisfab auth login` again"},
        // The caller has chosen the URL already; the stored one plays no part.
        {"given URL, slashes trimmed", credentials::Credentials{.Token = token, .APIURL = "http://127.0.0.1:1"},
         srv.url() + "//", "ok"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        std::filesystem::remove_all(home.file("trellisfab"));
        if (const auto* rec = std::get_if<credentials::Credentials>(&tc.file)) saveCredentials(home.path(), *rec);
        if (const auto* raw = std::get_if<std::string>(&tc.file)) home.write("trellisfab/credentials.json", *raw);
        auto c = client::Client::FromCredentials(home.file("trellisfab"), tc.apiURL, false, verbose);
        if (tc.want != "ok") {
            ASSERT_FALSE(c);
            EXPECT_THAT(c.error().text(), StartsWith(tc.want));
            if (tc.want.starts_with("not logged in") || tc.want.starts_with("stored token")) {
                EXPECT_EQ(c.error().text(), tc.want);
            }
            continue;
        }
        ASSERT_TRUE(c) << c.error().text();
        EXPECT_EQ(c->apiURL(), srv.url());
        srv.on("GET", "/v1/workspaces", reply(200, "{}"));
        api::workspacesResponse out;
        ASSERT_TRUE(c->Get("/v1/workspaces", out));
        EXPECT_EQ(srv.requests().back().header("authorization"), "Bearer " + token);
    }
    EXPECT_THAT(srv.unusedStubs(), IsEmpty());
}
