// `api`: one authenticated request to a path under the API base URL, the
// answer passed on as received.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/jq_skip.h"
#include "support/command_fixture.h"
#include "support/raw_http_server.h"
#include "support/tls_server.h"

namespace {

using namespace commandtest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class APICommand : public CommandTest {
protected:
    testsupport::RunResult runWith(const std::vector<std::string>& words, bool stdoutTTY = false,
                                   const std::string& input = "") {
        testsupport::InProcessOptions o;
        o.stdoutTTY = stdoutTTY;
        o.stdinText = input;
        o.env = {{"XDG_CONFIG_HOME", config.path()}, {"TRELLISFAB_API_URL", srv.url()}};
        return testsupport::runInProcess(words, o);
    }
    testsupport::RecordedRequest last() const {
        auto all = srv.requests();
        return all.empty() ? testsupport::RecordedRequest{} : all.back();
    }
};

TEST_F(APICommand, SendsTheRequestWithTheTokenAndPrintsTheBodyAsReceived) {
    const std::string body = "{\"workspaces\":[{\"slug\":\"my-team\"}]}";
    srv.on("GET", "/v1/projects?workspace=my-team&x=1", ok(body));
    auto r = runWith({"api", "/v1/projects?workspace=my-team&x=1"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, body);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(last().method, "GET");
    EXPECT_THAT(last().header("authorization"), ::testing::StartsWith("Bearer ey"));

    // On a terminal JSON is indented, other text shown with its control
    // characters visible.
    srv.on("GET", "/v1/workspaces", ok(body));
    r = runWith({"api", "/v1/workspaces"}, true);
    EXPECT_EQ(r.out, "{\n  \"workspaces\": [\n    {\n      \"slug\": \"my-team\"\n    }\n  ]\n}\n");
    // Indented, the members stay in the answer's order.
    srv.on("GET", "/v1/workspaces/7", ok(R"({"slug":"my-team","name":"My Team","id":7,"owner":{"name":"b","id":1}})"));
    r = runWith({"api", "/v1/workspaces/7"}, true);
    EXPECT_EQ(r.out, "{\n  \"slug\": \"my-team\",\n  \"name\": \"My Team\",\n  \"id\": 7,\n  \"owner\": {\n"
                     "    \"name\": \"b\",\n    \"id\": 1\n  }\n}\n");
    // Token by token: a key given twice stays twice, in its place; C1
    // controls are escaped on a terminal, written as sent when piped.
    const std::string twice = "{\"a\":1,\"b\":\"\xC2\x9B" "2J\",\"a\":2}";
    srv.on("GET", "/v1/twice", ok(twice));
    r = runWith({"api", "/v1/twice"}, true);
    EXPECT_EQ(r.out, "{\n  \"a\": 1,\n  \"b\": \"\\u009b2J\",\n  \"a\": 2\n}\n");
    srv.on("GET", "/v1/twice", ok(twice));
    r = runWith({"api", "/v1/twice"});
    EXPECT_EQ(r.out, twice);
    srv.on("GET", "/v1/text", ok("line one\n\x1b]0;owned\x07line two"));
    r = runWith({"api", "/v1/text"}, true);
    EXPECT_EQ(r.out, "line one\n\\x1b]0;owned\\x07line two\n");
    srv.on("GET", "/v1/text", ok("line one\n\x1b]0;owned\x07line two"));
    r = runWith({"api", "/v1/text"});
    EXPECT_EQ(r.out, "line one\n\x1b]0;owned\x07line two");
}

TEST_F(APICommand, BodiesFromFieldsAndInput) {
    testsupport::writeFile(design.file("body.json"), "{\"partId\": 5001}");
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string input;
        std::string method, target, body, contentType;
    };
    const Case cases[] = {
        {"fields make a POST", {"api", "/v1/orders/8001/issues", "-f", "title=Wrong, footprint", "-f", "comment=a=b",
                                "-F", "count=3", "-F", "ratio=1.5", "-F", "urgent=true", "-F", "owner=null"},
         "", "POST", "/v1/orders/8001/issues",
         R"({"comment":"a=b","count":3,"owner":null,"ratio":1.5,"title":"Wrong, footprint","urgent":true})",
         "application/json"},
        {"a key repeated with one flag keeps its last value",
         {"api", "/v1/x", "-f", "b=1", "-F", "n=1", "-f", "a=x", "-f", "b=2", "-F", "n=false"}, "", "POST", "/v1/x",
         R"({"a":"x","b":"2","n":false})", "application/json"},
        {"integers at the ends of 64 bits go out exactly",
         {"api", "/v1/x", "-F", "big=18446744073709551615", "-F", "low=-9223372036854775808", "-F", "e=1e30"}, "", "POST",
         "/v1/x", R"({"big":18446744073709551615,"e":1e+30,"low":-9223372036854775808})", "application/json"},
        {"method given", {"api", "-X", "put", "/v1/bom/1003/part", "-F", "partId=5001"}, "", "PUT", "/v1/bom/1003/part",
         R"({"partId":5001})", "application/json"},
        {"input file", {"api", "--method", "PATCH", "/v1/x", "--input", design.file("body.json")}, "", "PATCH", "/v1/x",
         "{\"partId\": 5001}", "application/json"},
        {"standard input, own content type", {"api", "/v1/x", "--input", "-", "-H", "content-type: text/plain"},
         "raw text\n", "POST", "/v1/x", "raw text\n", "text/plain"},
        {"delete without body", {"api", "-X", "DELETE", "/v1/x", "-H", "X-Trace: a, b"}, "", "DELETE", "/v1/x", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        srv.on(c.method, c.target, status(201, "{}"));
        auto r = runWith(c.words, false, c.input);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "{}");
        EXPECT_EQ(last().method, c.method);
        EXPECT_EQ(last().body, c.body);
        EXPECT_EQ(last().header("content-type"), c.contentType);
    }
    EXPECT_EQ(last().header("x-trace"), "a, b");
}

TEST_F(APICommand, RefusesWhatWouldSendTheTokenElsewhereOrMakeNoSense) {
    struct Case {
        std::vector<std::string> words;
        std::string error;
    };
    const Case cases[] = {
        {{"api", "https://evil.example/v1/workspaces"},
         "\"https://evil.example/v1/workspaces\" is a URL: give a path under the API base URL, such as /v1/workspaces"},
        {{"api", "//evil.example/v1"}, "path \"//evil.example/v1\" must begin with a single \"/\", such as /v1/workspaces"},
        {{"api", "v1/workspaces"}, "path \"v1/workspaces\" must begin with a single \"/\", such as /v1/workspaces"},
        {{"api", "/v1/../admin"}, "path \"/v1/../admin\" must not hold \".\" or \"..\" segments"},
        {{"api", "/v1/%2E%2E/admin"}, "path \"/v1/%2E%2E/admin\" must not hold \".\" or \"..\" segments"},
        {{"api", "/v1/x", "-H", "Authorization: Bearer other"}, "header \"Authorization\" cannot be set"},
        {{"api", "/v1/x", "-H", "host: evil.example"}, "header \"Host\" cannot be set"},
        {{"api", "/v1/x", "-H", "X-A: 1\r\nX-B: 2"}, "invalid value for header \"X-A\""},
        {{"api", "/v1/x", "-H", "no colon"}, "-H \"no colon\": expected \"Name: value\""},
        {{"api", "/v1/x", "-F", "n=abc"}, "-F \"n=abc\": the value must be a number, true, false or null (use -f for a text)"},
        {{"api", "/v1/x", "-f", "novalue"}, "-f \"novalue\": expected key=value"},
        {{"api", "/v1/x", "-F", "n=1", "-f", "n=one"}, "key \"n\" is given with both -f and -F"},
        {{"api", "/v1/x", "-X", "GET", "-f", "a=b"}, "a GET request carries no body: use --method POST, PUT or PATCH"},
        {{"api", "/v1/x", "-X", "TRACE"}, "unsupported method \"TRACE\" (use GET, POST, PUT, PATCH or DELETE)"},
        {{"api", "/v1/x", "--input", "-", "-f", "a=b"}, "--input and -f/-F cannot be used together"},
        {{"api", "/v1/x", "--input", "/nonexistent/body.json"}, "reading \"/nonexistent/body.json\": no such file or directory"},
        {{"api", "/v1/x", "--input", design.path()}, "reading \"" + design.path() + "\": is a directory"},
        {{"api", "/v1/x", "-F", "n=123456789012345678901234567890"},
         "-F \"n=123456789012345678901234567890\": the integer does not fit in 64 bits (use -f to send it as a text)"},
        {{"api", "/v1/x", "-F", "n=-9223372036854775809"},
         "-F \"n=-9223372036854775809\": the integer does not fit in 64 bits (use -f to send it as a text)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto r = runWith(c.words);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.ends_with("Error: " + c.error + "\n")) << r.err;
    }
    EXPECT_THAT(srv.requests(), IsEmpty());
}

TEST_F(APICommand, FailedStatusPrintsTheBodyThenTheReport) {
    srv.on("GET", "/v1/projects/9", status(404, "{\"error\":{\"code\":\"not_found\",\"message\":\"no project\"}}"));
    auto r = runWith({"api", "/v1/projects/9"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "{\"error\":{\"code\":\"not_found\",\"message\":\"no project\"}}");
    EXPECT_EQ(r.err,
              "Error: API request returned a non-success response.\n"
              "Type: API_RESPONSE_ERROR\n"
              "Request: GET " + srv.url() + "/v1/projects/9\n"
              "Status: 404 Not Found\n"
              "Response: {\"error\":{\"code\":\"not_found\",\"message\":\"no project\"}}\n"
              "Meaning: the API was reached and returned an application error.\n");

    // No answer: the unreachable report, after the usage text is gone.
    const std::string dead = "http://127.0.0.1:" + std::to_string(testsupport::closedPort());
    testsupport::writeCredentials(config.path(), testsupport::makeJWT(R"({"sub":"u1"})"), dead);
    testsupport::InProcessOptions o;
    o.env = {{"XDG_CONFIG_HOME", config.path()}, {"TRELLISFAB_API_URL", dead}};
    r = testsupport::runInProcess({"api", "/v1/workspaces"}, o);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, ::testing::StartsWith("Error: could not reach the TrellisFab API.\nType: API_UNREACHABLE\n"));

    // Not logged in: the usual error, with the usage text.
    logOut();
    r = runWith({"api", "/v1/workspaces"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.ends_with("\nError: not logged in — run `trellisfab auth login` first\n")) << r.err;
}

TEST_F(APICommand, IncludeVerboseAndRedirects) {
    srv.on("GET", "/v1/workspaces", ok("{}"));
    auto r = runWith({"api", "-i", "/v1/workspaces", "--verbose"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, ::testing::MatchesRegex("HTTP/1\\.1 200 OK\n(.+\n)+\n\\{\\}"));
    EXPECT_EQ(r.err, "[verbose] GET " + srv.url() + "/v1/workspaces\n[verbose] GET " + srv.url() +
                         "/v1/workspaces -> 200\n");

    // On a terminal the head is escaped like the body: a header value cannot
    // drive the terminal. Piped, its bytes stay as they came.
    testsupport::RawServer raw([](const testsupport::RawServer::Conn& c) {
        c.send("HTTP/1.1 200 OK\r\nX-Note: a\x1b]0;owned\x07" "b\r\nContent-Length: 2\r\n\r\n{}");
    });
    testsupport::InProcessOptions o;
    o.env = {{"XDG_CONFIG_HOME", config.path()}, {"TRELLISFAB_API_URL", raw.url()}};
    for (bool tty : {true, false}) {
        SCOPED_TRACE(tty ? "terminal" : "pipe");
        o.stdoutTTY = tty;
        r = testsupport::runInProcess({"api", "-i", "/v1/workspaces"}, o);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_THAT(r.out, ::testing::StartsWith("HTTP/1.1 200 OK\n"));
        EXPECT_THAT(r.out, HasSubstr(tty ? "\nX-Note: a\\x1b]0;owned\\x07b\n" : "\nX-Note: a\x1b]0;owned\x07" "b\n"));
        EXPECT_TRUE(r.out.ends_with(tty ? "\n\n{}\n" : "\n\n{}")) << r.out;
    }

    // A redirect to another origin is followed without the token.
    testsupport::ScriptedServer other;
    other.on("GET", "/moved", ok("there"));
    testsupport::Reply redirect = testsupport::reply(302, "", {{"Location", other.url() + "/moved"}});
    srv.on("GET", "/v1/elsewhere", redirect);
    r = runWith({"api", "/v1/elsewhere"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "there");
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_FALSE(other.requests()[0].hasHeader("authorization"));
}

// What the user gave with -H (a cookie, a key, a proxy's credentials) and
// the request body were meant for the API's origin: a redirect elsewhere is
// followed without the headers, and one that would resend the body there is
// refused. Within the origin both go along.
TEST_F(APICommand, UserHeadersAndBodiesStayWithTheirOrigin) {
    testsupport::ScriptedServer other;
    const std::vector<std::string> headers = {"-H", "X-Api-Key: k1", "-H", "Cookie: c=1", "-H",
                                              "Proxy-Authorization: Basic eDp5"};
    auto words = [&](std::vector<std::string> w) {
        w.insert(w.end(), headers.begin(), headers.end());
        return w;
    };
    auto hasUserHeaders = [](const testsupport::RecordedRequest& r) {
        return r.hasHeader("x-api-key") || r.hasHeader("cookie") || r.hasHeader("proxy-authorization");
    };

    // GET, redirected away and back home.
    srv.on("GET", "/v1/a", testsupport::reply(302, "", {{"Location", other.url() + "/moved"}}));
    other.on("GET", "/moved", testsupport::reply(301, "", {{"Location", srv.url() + "/v1/home"}}));
    srv.on("GET", "/v1/home", ok("home"));
    auto r = runWith(words({"api", "/v1/a"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "home");
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_FALSE(hasUserHeaders(other.requests()[0]));
    EXPECT_EQ(last().header("x-api-key"), "k1");
    EXPECT_EQ(last().header("cookie"), "c=1");

    // A body: 307 and 308 within the origin resend it; to another origin
    // they are refused; 303 goes on as a GET without it.
    struct Case {
        int status;
        bool sameOrigin;
        bool followed;
    };
    const Case cases[] = {{307, true, true}, {308, true, true}, {307, false, false}, {308, false, false}, {303, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + (c.sameOrigin ? " same origin" : " other origin"));
        testsupport::ScriptedServer away;
        const std::string target = (c.sameOrigin ? srv.url() : away.url()) + "/v1/landed";
        srv.on("POST", "/v1/b", testsupport::reply(c.status, "", {{"Location", target}}));
        auto& landing = c.sameOrigin ? srv : away;
        if (c.followed) landing.on(c.status == 303 ? "GET" : "POST", "/v1/landed", ok("landed"));
        r = runWith(words({"api", "/v1/b", "-f", "secret=s1"}));
        if (c.followed) {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.out, "landed");
            const auto got = landing.requests().back();
            EXPECT_EQ(got.body, c.status == 303 ? "" : R"({"secret":"s1"})");
            EXPECT_EQ(hasUserHeaders(got), c.sameOrigin);
        } else {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_THAT(r.err, HasSubstr("\nCause: refused to send the request body on to another origin, \"" + target +
                                         "\"\n"));
            EXPECT_TRUE(away.requests().empty());
        }
        EXPECT_THAT(away.unusedStubs(), IsEmpty());
    }
    EXPECT_THAT(srv.unusedStubs(), IsEmpty());
    EXPECT_THAT(other.unusedStubs(), IsEmpty());
}

TEST_F(APICommand, JqFiltersTheAnswer) {
    REQUIRE_LIBJQ();
    srv.on("GET", "/v1/workspaces", ok(R"({"workspaces":[{"slug":"a"},{"slug":"b"}]})"));
    auto r = runWith({"api", "/v1/workspaces", "--jq", ".workspaces | length"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "2\n");
    // Strings come out as text lines, escaped only on a terminal.
    const std::string answer = "{\"workspaces\":[{\"slug\":\"my-team\"},{\"slug\":\"x\\u001b[2Jy\"}]}";
    for (bool tty : {false, true}) {
        SCOPED_TRACE(tty ? "terminal" : "pipe");
        srv.on("GET", "/v1/workspaces", ok(answer));
        r = runWith({"api", "/v1/workspaces", "--jq", ".workspaces[].slug"}, tty);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, tty ? "my-team\nx\\x1b[2Jy\n" : "my-team\nx\x1b[2Jy\n");
    }
    // An input whose tree would take far more memory than its text is
    // refused before the filter builds it.
    std::string empties = "[{}";
    for (int i = 1; i < 1000000; ++i) empties += ",{}";
    srv.on("GET", "/v1/empties", ok(empties + "]"));
    r = runWith({"api", "/v1/empties", "--jq", "length"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("filtering 3000001 bytes of JSON would take more than 23 MiB of memory"));
    r = runWith({"api", "/v1/workspaces", "--jq", ".", "-i"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.ends_with("Error: --include and --jq cannot be used together\n")) << r.err;
}

// The answer cap of every API command holds for api too: an endless answer
// is cut off at 512 MiB and reported, nothing written.
TEST_F(APICommand, AnAnswerPastTheCapIsRefused) {
    testsupport::RawServer endless([](const testsupport::RawServer::Conn& c) {
        if (!c.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n")) return;
        const std::string block(256 * 1024, ' ');
        while (c.send(block)) {
        }
    });
    testsupport::InProcessOptions o;
    o.env = {{"XDG_CONFIG_HOME", config.path()}, {"TRELLISFAB_API_URL", endless.url()}};
    auto r = testsupport::runInProcess({"api", "/v1/workspaces"}, o);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("\nType: API_UNREACHABLE\n"));
    EXPECT_THAT(r.err, HasSubstr("\nCause: the answer (status 200) is larger than the 512 MiB limit; it was not read to its end\n"));
}

}  // namespace

namespace {

// The certificates to trust reach the client from the run's Env: named
// there, the command's own TLS peer is trusted; named only in the process
// environment, it is not.
TEST(APICommandTLS, TrustsTheCertificatesTheRunsEnvironmentNames) {
    testsupport::TempDir dir;
    testsupport::TLSServer tls(dir.path());
    std::filesystem::create_directory(dir.file("ca"));
    std::filesystem::copy_file(tls.certFile(), dir.file("ca/" + tls.hashName()));
    struct Case {
        std::string name;
        std::map<std::string, std::string> vars;
        bool trusted;
    };
    const Case cases[] = {
        {"SSL_CERT_FILE", {{"SSL_CERT_FILE", tls.certFile()}}, true},
        {"SSL_CERT_DIR", {{"SSL_CERT_DIR", dir.file("ca")}}, true},
        {"neither", {}, false},
    };
    testsupport::ScopedEnv process{{"SSL_CERT_FILE", tls.certFile()}, {"SSL_CERT_DIR", dir.file("ca")}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        testsupport::InProcessOptions o;
        o.env = tc.vars;
        o.env["XDG_CONFIG_HOME"] = dir.file("config");
        o.env["TRELLISFAB_API_URL"] = tls.url();
        o.env["TRELLISFAB_TOKEN"] = testsupport::makeJWT("{}");
        auto r = testsupport::runInProcess({"api", "/"}, o);
        if (tc.trusted) {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.out, "ok");
        } else {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_THAT(r.err, HasSubstr(": tls: ")) << r.err;
        }
    }
}

}  // namespace
