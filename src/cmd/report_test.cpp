#include "cmd/report.h"

#include <sys/stat.h>

#include <sstream>

#include <gtest/gtest.h>

#include "client/client.h"
#include "client/errors.h"
#include "http/exchange.h"
#include "cmd/env.h"
#include "support/fixtures.h"
#include "support/raw_http_server.h"
#include "support/release_server.h"
#include "update/update.h"
#include "util/display.h"
#include "util/text.h"

namespace {

using client::APIRequestError;
using client::APIResponseError;
using client::TransportError;

// cause is taken by value and moved on, so a caller may pass a temporary or keep its own copy.
util::Error requestError(const std::string& url, util::Error cause) {
    return util::make<APIRequestError>("GET", url, std::move(cause));
}

// Nests the layers of a refused connection: request error, transport record, then the bare reason.
// The URL sits in both outer layers, which lets the tests see that it is reported once.
util::Error refusedAt(const std::string& url) {
    return requestError(url, util::make<TransportError>("Get", url, util::makeError("connect: connection refused")));
}

util::Error responseError(int status, std::string body) {
    return util::make<APIResponseError>("GET", "https://api.example.test/v1/projects/42", status, std::move(body));
}

// The first two lines, alike for both unreachable reports; only the action at the end depends on
// the host.
const std::string kUnreachableHead = "Error: could not reach the TrellisFab API.\nType: API_UNREACHABLE\n";
const std::string kLocalAction =
    "Action: start the local API server, or set --api-url (or TRELLISFAB_API_URL) to a reachable endpoint.";
const std::string kRemoteAction =
    "Action: verify network access and API URL, or set --api-url (or TRELLISFAB_API_URL) to a reachable endpoint.";

// Neither API error is in these chains, so FormatError gives the plain form, or nothing when the
// text is empty, as with a null pointer or an exit error that has just a code.
TEST(FormatError, EmptyAndPlainErrors) {
    EXPECT_EQ(cmd::FormatError(nullptr), "");

    struct Case {
        std::string name;
        util::Error err;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"empty text", util::makeError(""), ""},
        {"exit code with empty message", cmd::exitError(2, ""), ""},
        {"exit code with message", cmd::exitError(1, "import failed: bad archive"), "Error: import failed: bad archive"},
        {"plain", util::makeError("not logged in"), "Error: not logged in"},
        {"wrapped chain shows every prefix",
         util::wrap("loading credentials", util::makeError("json: syntax error while parsing object")),
         "Error: loading credentials: json: syntax error while parsing object"},
        {"multi-line text kept", util::makeError("a\nb"), "Error: a\nb"},
    };
    for (const auto& c : cases) EXPECT_EQ(cmd::FormatError(&c.err), c.want) << c.name;
}

TEST(FormatError, OutsideTextInAMessageIsShownNotObeyed) {
    struct Case {
        std::string name;
        util::Error err;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"file name in an operating-system error",
         util::wrap("reading files", util::makeError("read /d/notes\x1b]0;TITLE\x07.brd: is a directory")),
         "Error: reading files: read /d/notes\\x1b]0;TITLE\\x07.brd: is a directory"},
        {"C1 CSI, carriage return, backspace, DEL", util::makeError("a\xc2\x9b" "2Jb\rc\x08\x7f"),
         "Error: a\\u009b2Jb\\rc\\x08\\x7f"},
        {"an ESC behind bytes that are no UTF-8", util::makeError("x\xff\xe2\x1b[31m"), "Error: x\\xff\\xe2\\x1b[31m"},
        {"exit code error", cmd::exitError(1, "halted: \x1b[2J"), "Error: halted: \\x1b[2J"},
        // Built with the escapes already: shown as built, not escaped twice.
        {"escaped where it was built", util::makeError("import failed: " + util::displayText("bad\x1b[2J\narchive\\x")),
         "Error: import failed: bad\\x1b[2J\\narchive\\x"},
        {"quoted where it was built", util::makeError("project " + util::quote("a\x1b\n") + " not found"),
         "Error: project \"a\\x1b\\n\" not found"},
    };
    for (const auto& c : cases) EXPECT_EQ(cmd::FormatError(&c.err), c.want) << c.name;
}

TEST(FormatError, UpdateShowsTheChecksumListEscaped) {
    // The first field of the list's line is the list's own text, whatever
    // bytes the release location chose.
    testsupport::TempDir dir;
    testsupport::ReleaseServer server;
    const std::string exe = dir.file("trellisfab");
    dir.write("trellisfab", "#!/bin/sh\necho old\n");
    ASSERT_EQ(::chmod(exe.c_str(), 0755), 0);
    const std::string build = "#!/bin/sh\necho new\n";
    testsupport::Asset binary;
    binary.body = build;
    testsupport::Asset sums;
    sums.body = "\x1b]0;TITLE\x07\xc2\x9b" "31m\xff\x1b[2J  trellisfab-linux-amd64\n";
    server.serveBinary(binary);
    server.serveChecksums(sums);

    std::ostringstream progress;
    auto st = update::installLatest(server.baseURL(), exe, progress);
    ASSERT_FALSE(st);
    EXPECT_EQ(cmd::FormatError(&st.error()),
              "Error: checksum verification failed\n"
              "  expected: \\x1b]0;TITLE\\x07\\u009b31m\\xff\\x1b[2J\n"
              "  actual:   " + testsupport::sha256Hex(build));
}

TEST(FormatError, UnreachableLocalAPI) {
    // The wrap prefix is in err's text but in no expected line, as the structured report is built
    // from the request error alone.
    util::Error err = util::wrap("looking up project by name", refusedAt("http://localhost:8080/v1/projects?workspace=t"));
    EXPECT_EQ(cmd::FormatError(&err), kUnreachableHead +
                                          "Request: GET http://localhost:8080/v1/projects?workspace=t\n"
                                          "Cause: connect: connection refused\n"
                                          "Meaning: no HTTP response was received from the API server.\n" +
                                          kLocalAction);
}

TEST(FormatError, UnreachableRemoteAPI) {
    util::Error err = refusedAt("https://api.example.test/v1/workspaces");
    EXPECT_EQ(cmd::FormatError(&err), kUnreachableHead +
                                          "Request: GET https://api.example.test/v1/workspaces\n"
                                          "Cause: connect: connection refused\n"
                                          "Meaning: no HTTP response was received from the API server.\n" +
                                          kRemoteAction);
}

// Goes through a real client instead of built errors, to check that a refused connection ends up
// as the request error and transport record FormatError looks for.
TEST(FormatError, RefusedConnectionThroughTheClient) {
    const std::string port = std::to_string(testsupport::closedPort());
    struct Case {
        std::string base;
        std::string action;
    };
    const std::vector<Case> cases = {
        {"http://localhost:" + port, kLocalAction},
        {"http://127.0.0.2:" + port, kRemoteAction},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        std::ostringstream verbose;
        auto cl = client::Client::New(c.base, "token", false, verbose);
        json::Value out;
        auto st = cl.Get("/v1/workspaces", out);
        ASSERT_FALSE(st.has_value());
        util::Error err = util::wrap("listing workspaces", st.error());
        std::string report = cmd::FormatError(&err);
        std::string head = kUnreachableHead + "Request: GET " + c.base + "/v1/workspaces\nCause: ";
        // Must stop the test on failure: substr below throws if the report is shorter than head.
        ASSERT_TRUE(report.starts_with(head)) << report;
        // Cuts out the rest of the cause line, from the end of head up to the next newline.
        std::string cause = report.substr(head.size(), report.find('\n', head.size()) - head.size());
        // The system's wording may carry more than this, so the reason is searched for, not
        // compared whole.
        EXPECT_NE(cause.find("connection refused"), std::string::npos) << cause;
        EXPECT_EQ(cause.find("http://"), std::string::npos) << "URL repeated: " << cause;
        EXPECT_TRUE(report.ends_with("\nMeaning: no HTTP response was received from the API server.\n" + c.action))
            << report;
        EXPECT_EQ(report.find("listing workspaces"), std::string::npos);
    }
}

// Shows how much of the cause chain survives: from a transport record its inner reason, prefixes
// of that reason included, otherwise the full text.
TEST(FormatError, CauseLine) {
    struct Case {
        std::string name;
        util::Error cause;
        std::string want;
    };
    const std::string url = "http://127.0.0.1:9/v1/x";
    const std::vector<Case> cases = {
        {"transport record: reason only", util::make<TransportError>("Get", url, util::makeError("timeout")),
         "Cause: timeout"},
        {"transport record deeper in the chain",
         util::wrap("tls", util::make<TransportError>("Post", url, util::wrap("handshake", util::makeError("bad cert")))),
         "Cause: handshake: bad cert"},
        {"plain failure shown whole", util::wrap("dial", util::makeError("no route to host")),
         "Cause: dial: no route to host"},
    };
    for (const auto& c : cases) {
        util::Error err = requestError(url, c.cause);
        std::string report = cmd::FormatError(&err);
        // The newlines on both sides make this match a whole line, so a leftover prefix or URL
        // would fail it.
        EXPECT_NE(report.find("\n" + c.want + "\n"), std::string::npos) << c.name << "\n" << report;
        EXPECT_NE(report.find(kLocalAction), std::string::npos) << c.name;
    }
}

// An answer over the size limit did come: the report's type and fixed lines
// stay those of a request without an answer (scripts scan for them), and the
// cause says that one arrived and why it was not taken.
TEST(FormatError, AnswerOverTheLimitSaysSoInTheCause) {
    const size_t limit = size_t{1} << 20;
    testsupport::RawServer big([&](const testsupport::RawServer::Conn& c) {
        c.send(fmt::format("HTTP/1.1 500 Internal Server Error\r\nContent-Length: {}\r\n\r\n", 2 * limit) +
               std::string(2 * limit, 'x'));
    });
    const std::string url = big.url() + "/v1/workspaces";
    http::Exchange t;
    auto r = t.send({.url = url, .limit = limit});
    ASSERT_FALSE(r);
    util::Error err = requestError(url, r.error());
    EXPECT_EQ(cmd::FormatError(&err),
              kUnreachableHead + "Request: GET " + url + "\n" +
                  "Cause: the answer (status 500) is larger than the 1 MiB limit; it was not read to its end\n"
                  "Meaning: no HTTP response was received from the API server.\n" +
                  kLocalAction);
}

// A password written into --api-url is the user's secret: the reports show
// where the request went, not how it logged in.
TEST(FormatError, ReportsLeaveThePasswordOut) {
    const std::string url = "https://ci:hunter2@api.example.test/v1/projects/42";
    const std::string shown = "https://ci:***@api.example.test/v1/projects/42";
    const util::Error errors[] = {refusedAt(url), util::make<APIResponseError>("GET", url, 404, "")};
    for (const auto& err : errors) {
        const std::string report = cmd::FormatError(&err);
        EXPECT_NE(report.find("\nRequest: GET " + shown + "\n"), std::string::npos) << report;
        EXPECT_EQ(report.find("hunter2"), std::string::npos) << report;
    }
}

TEST(FormatError, FirstRequestErrorInTheChainIsReported) {
    util::Error inner = refusedAt("http://inner.example.test/");
    // Both request errors are in the chain, the outer one nearer the start; the search must stop
    // there and not report inner.example.test.
    util::Error outer = util::wrap("retrying", requestError("http://outer.example.test/v1/a", inner));
    std::string report = cmd::FormatError(&outer);
    EXPECT_NE(report.find("Request: GET http://outer.example.test/v1/a\n"), std::string::npos) << report;
}

TEST(FormatError, ResponseErrorReport) {
    // The body spans four lines with indents; each inner newline and the blanks after it shrink to
    // one blank, and the newline at the end goes.
    util::Error err = util::wrap("watching status", responseError(404, "{\n  \"error\": \"project not found\",\n"
                                                                      "  \"code\": \"NotFound\"\n}\n"));
    EXPECT_EQ(cmd::FormatError(&err),
              "Error: API request returned a non-success response.\n"
              "Type: API_RESPONSE_ERROR\n"
              "Request: GET https://api.example.test/v1/projects/42\n"
              "Status: 404 Not Found\n"
              "Response: { \"error\": \"project not found\", \"code\": \"NotFound\" }\n"
              "Meaning: the API was reached and returned an application error.");
}

TEST(FormatError, ResponseErrorStatusAndBodyLines) {
    struct Case {
        std::string name;
        int status;
        std::string body;
        std::string statusLine;
        std::string responseLine;
    };
    // The 1000-byte body is cut to 400 plus "..."; code 299 has no registered phrase, so its line
    // ends in a blank.
    const std::vector<Case> cases = {
        {"empty body", 500, "", "Status: 500 Internal Server Error", "Response: <empty>"},
        {"white-space body", 500, " \n\t\r\n ", "Status: 500 Internal Server Error", "Response: <empty>"},
        {"unprocessable", 422, R"({"error":"bad"})", "Status: 422 Unprocessable Entity", R"(Response: {"error":"bad"})"},
        {"unregistered code keeps the blank", 299, "odd", "Status: 299 ", "Response: odd"},
        {"long body cut", 502, std::string(1000, 'x'), "Status: 502 Bad Gateway",
         "Response: " + std::string(400, 'x') + "..."},
    };
    for (const auto& c : cases) {
        util::Error err = responseError(c.status, c.body);
        std::string report = cmd::FormatError(&err);
        EXPECT_NE(report.find("\n" + c.statusLine + "\n"), std::string::npos) << c.name << "\n" << report;
        EXPECT_NE(report.find("\n" + c.responseLine + "\n"), std::string::npos) << c.name << "\n" << report;
        // The JSON summary belongs to the error's text, not to the report.
        EXPECT_EQ(report.find("API error"), std::string::npos) << c.name;
    }
}

TEST(CompactResponseBody, Table) {
    struct Case {
        std::string name;
        std::string in;
        std::string want;
    };
    const std::string nbsp = "\xC2\xA0", nel = "\xC2\x85", ogham = "\xE1\x9A\x80", enQuad = "\xE2\x80\x80",
                      hairSpace = "\xE2\x80\x8A", lineSep = "\xE2\x80\xA8", paraSep = "\xE2\x80\xA9",
                      narrowNbsp = "\xE2\x80\xAF", mathSpace = "\xE2\x81\x9F", ideographic = "\xE3\x80\x80",
                      zeroWidth = "\xE2\x80\x8B";
    const std::vector<Case> cases = {
        {"empty", "", "<empty>"},
        {"white space only", "\n\t \v\f\r", "<empty>"},
        {"Unicode white space only", nbsp + ideographic + nel, "<empty>"},
        {"runs become one blank", "  a \t\n b\r\n\nc  ", "a b c"},
        {"vertical tab and form feed", "a\vb\fc", "a b c"},
        {"every Unicode space splits",
         "a" + nel + "b" + nbsp + "c" + ogham + "d" + enQuad + "e" + hairSpace + "f" + lineSep + "g" + paraSep + "h" +
             narrowNbsp + "i" + mathSpace + "j" + ideographic + "k",
         "a b c d e f g h i j k"},
        {"zero-width space is not white space", "a" + zeroWidth + "b", "a" + zeroWidth + "b"},
        {"invalid bytes kept", "a \xff\xfe b", "a \xff\xfe b"},
        {"exactly 400 bytes", std::string(400, 'y'), std::string(400, 'y')},
        {"401 bytes", std::string(401, 'y'), std::string(400, 'y') + "..."},
        {"compacted below the limit", std::string(300, 'a') + std::string(300, ' ') + "b",
         std::string(300, 'a') + " b"},
        // The cut ends on a whole character: no half of one is shown.
        {"cut before a character that would cross the limit", std::string(399, 'a') + "\xE6\x97\xA5",
         std::string(399, 'a') + "..."},
        {"cut before a four-byte character", std::string(397, 'a') + "\xF0\x9F\x98\x80" + "z",
         std::string(397, 'a') + "..."},
        {"a character that ends at the limit stays", std::string(397, 'a') + "\xE6\x97\xA5" + "z",
         std::string(397, 'a') + "\xE6\x97\xA5" + "..."},
        {"an invalid byte is a whole unit of its own", std::string(399, 'a') + "\xFF\xFE",
         std::string(399, 'a') + "\xFF" + "..."},
    };
    for (const auto& c : cases) EXPECT_EQ(cmd::compactResponseBody(c.in), c.want) << c.name;
}

TEST(IsLocalAPIURL, Table) {
    struct Case {
        std::string url;
        bool want;
    };
    const std::vector<Case> cases = {
        {"http://localhost:8080", true},
        {"http://LOCALHOST:9000/x", true},
        {"http://[::1]:8080", true},
        {"http://[::1]", true},
        {"http://127.0.0.1", true},
        {"https://127.0.0.1:443/v1?x=1#f", true},
        {"http://localhost", true},
        {"http://localhost:/x", true},
        {"http://user@localhost/", true},
        {"http://user:pw@127.0.0.1:80/", true},
        {"ftp://localhost/", true},
        {"HTTP://LocalHost", true},
        {"//localhost:8080/v1", true},
        {"http://localhost?x=@evil", true},
        {"http://127.0.0.2", false},
        {"http://mylocalhost", false},
        {"http://localhost.example.com", false},
        {"http://[0:0:0:0:0:0:0:1]:8080", false},
        {"http://localhost@example.com/", false},
        {"http://example.com/localhost", false},
        {"http://example.com?next=http://localhost", false},
        {"localhost:8080", false},
        {"localhost", false},
        {"::not a url", false},
        {"", false},
        {"http://localhost:80a", false},
        {"http://[::1", false},
        {"http://[::1]x", false},
        {"http://local host/", false},
        {"http://localhost/\x01", false},
        {"http://localhost/%zz", false},
        {"http://us er@localhost/", false},
        {"1http://localhost", false},
    };
    for (const auto& c : cases) EXPECT_EQ(cmd::isLocalAPIURL(c.url), c.want) << c.url;
}

}  // namespace
