// Checks of the test-support library itself: the scripted server (driven by
// an independent HTTP client) and the harnesses.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "config/locations.h"
#include "support/golden.h"
#include "support/harness.h"
#include "support/scripted_server.h"
#include "util/base64url.h"

using namespace testsupport;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// A decoding failure comes back as text instead of an exception, so the comparison in the calling
// test fails and prints the reason.
std::string decodePart(std::string_view part) {
    auto bytes = util::base64urlDecode(part);
    return bytes ? *bytes : "<not base64url: " + bytes.error().text() + ">";
}

}  // namespace

TEST(ScriptedServer, MatchesExactTargetAndRecordsRequest) {
    ScriptedServer srv;
    srv.on("GET", "/v1/issues?order=8001&status=open&workspace=acme", reply(200, R"({"ok":true})"));
    srv.on("POST", "/v1/a%2Fb?q=x%20y", reply(201, "made", {{"X-Extra", "1"}}));

    httplib::Client c("127.0.0.1", srv.port());
    auto r1 = c.Get("/v1/issues?order=8001&status=open&workspace=acme", {{"X-Mixed-Case", "v"}});
    ASSERT_TRUE(r1);
    EXPECT_EQ(r1->status, 200);
    EXPECT_EQ(r1->body, R"({"ok":true})");

    auto r2 = c.Post("/v1/a%2Fb?q=x%20y", "payload", "text/plain");
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->status, 201);
    EXPECT_EQ(r2->body, "made");
    EXPECT_EQ(r2->get_header_value("X-Extra"), "1");

    // A different query is a different target.
    auto r3 = c.Get("/v1/issues?workspace=acme&order=8001&status=open");
    ASSERT_TRUE(r3);
    EXPECT_EQ(r3->status, 404);
    EXPECT_EQ(r3->body, "no stub for GET /v1/issues?workspace=acme&order=8001&status=open");

    auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].target, "/v1/issues?order=8001&status=open&workspace=acme");
    // Names are stored lower-cased and looked up exactly as given, so the lower-case name finds
    // the value while the spelling the client sent does not.
    EXPECT_EQ(reqs[0].header("x-mixed-case"), "v");
    EXPECT_FALSE(reqs[0].hasHeader("X-Mixed-Case"));
    // The client sent no such header, so the record must not show one, even if the server library
    // adds its own entries.
    EXPECT_FALSE(reqs[0].hasHeader("remote_addr"));
    EXPECT_EQ(reqs[1].target, "/v1/a%2Fb?q=x%20y");  // escapes kept as sent
    EXPECT_EQ(reqs[1].body, "payload");
    EXPECT_EQ(reqs[1].header("content-type"), "text/plain");
    EXPECT_THAT(srv.unusedStubs(), IsEmpty());
}

TEST(ScriptedServer, QueueThenHandlerThenStickyAndUnusedStubs) {
    ScriptedServer srv;
    srv.on("GET", "/q", reply(200, "first"));
    srv.on("GET", "/q", reply(500, "second"));
    srv.onSticky("GET", "/q", reply(200, "again"));
    srv.onHandler("PUT", "/h", [](const RecordedRequest& r) { return reply(202, "got " + r.body); });
    srv.on("GET", "/never", reply(200, "x"));
    srv.on("GET", "/never", reply(200, "y"));

    httplib::Client c("127.0.0.1", srv.port());
    std::vector<std::string> bodies;
    for (int i = 0; i < 4; ++i) {
        auto r = c.Get("/q");
        ASSERT_TRUE(r);
        bodies.push_back(std::to_string(r->status) + " " + r->body);
    }
    EXPECT_THAT(bodies, ElementsAre("200 first", "500 second", "200 again", "200 again"));

    auto h = c.Put("/h", "abc", "text/plain");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->status, 202);
    EXPECT_EQ(h->body, "got abc");

    EXPECT_THAT(srv.unusedStubs(), ElementsAre("GET /never", "GET /never"));
    EXPECT_NONFATAL_FAILURE(srv.verify(), "never used:\n  GET /never\n  GET /never");
}

// verify() is silent once every queued reply has been used, sticky and
// handler replies never count, and it names what is left, however often.
TEST(ScriptedServer, VerifyFailsTheTestOnlyForQueuedRepliesLeftUnused) {
    ScriptedServer srv;
    srv.on("GET", "/a", reply(200, "a"));
    srv.on("POST", "/b", reply(201, "b"));
    srv.onSticky("GET", "/sticky", reply(200, "s"));
    srv.onHandler("GET", "/handler", [](const RecordedRequest&) { return reply(200, "h"); });
    EXPECT_NONFATAL_FAILURE(srv.verify(), "never used:\n  GET /a\n  POST /b");

    httplib::Client c("127.0.0.1", srv.port());
    ASSERT_TRUE(c.Get("/a"));
    EXPECT_NONFATAL_FAILURE(srv.verify(), "never used:\n  POST /b");
    ASSERT_TRUE(c.Post("/b", "", "text/plain"));
    srv.verify();  // nothing left: no failure
}

TEST(ScriptedServer, DropClosesWithoutAnswer) {
    ScriptedServer srv;
    srv.on("GET", "/drop", dropConnection());
    srv.on("GET", "/after", reply(200, "fine"));

    {
        httplib::Client c("127.0.0.1", srv.port());
        auto r = c.Get("/drop");
        // The result is false only when no response arrived at all; an HTTP error status such as
        // 404 would still make it true.
        EXPECT_FALSE(r);
    }
    // The server keeps serving other connections.
    httplib::Client c2("127.0.0.1", srv.port());
    auto r2 = c2.Get("/after");
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->body, "fine");
}

TEST(ScriptedServer, LargeAndChunkedUploads) {
    ScriptedServer srv;
    srv.onSticky("PUT", "/blob", reply(200, ""));

    // 4 MiB plus 7 bytes is 4194311, so the chunked upload below needs 41 full pieces of 100000
    // bytes and a last one of 94311.
    std::string big(4 * 1024 * 1024 + 7, '\0');
    // The bytes run 7, 38, 69 and so on modulo 256. As 31 is odd, all 256 values occur, zero
    // included, before the pattern repeats, so text handling that stops at a zero byte would show
    // up in the comparison.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);

    httplib::Client c("127.0.0.1", srv.port());
    auto r1 = c.Put("/blob", big, "application/octet-stream");
    ASSERT_TRUE(r1);
    EXPECT_EQ(r1->status, 200);

    // Without a length the client sends the body in chunks.
    size_t sent = 0;
    // The client calls this provider again and again until it reports the end; the captured
    // counter carries the position from one call to the next.
    auto r2 = c.Put(
        "/blob",
        [&](size_t, httplib::DataSink& sink) {
            // done() ends the chunked body. Returning true here still matters, since false tells
            // the client to cancel the upload.
            if (sent >= big.size()) {
                sink.done();
                return true;
            }
            size_t n = std::min<size_t>(100000, big.size() - sent);
            sink.write(big.data() + sent, n);
            sent += n;
            return true;
        },
        "application/octet-stream");
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->status, 200);

    auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), 2u);
    // Compared inside EXPECT_TRUE so that a mismatch prints the size and not megabytes of binary
    // data.
    EXPECT_TRUE(reqs[0].body == big) << "plain upload size " << reqs[0].body.size();
    EXPECT_EQ(reqs[1].header("transfer-encoding"), "chunked");
    EXPECT_TRUE(reqs[1].body == big) << "chunked upload size " << reqs[1].body.size();
}

TEST(Harness, TempDirWritesNestedFilesAndIsRemoved) {
    std::string kept;
    {
        TempDir d;
        kept = d.path();
        d.write("a/b/c.txt", "hello");
        EXPECT_EQ(readFile(d.file("a/b/c.txt")), "hello");
        // Even a folder without permissions does not survive.
        ASSERT_EQ(chmod(d.file("a").c_str(), 0), 0);
    }
    // The path was copied out because the TempDir is already destroyed here.
    EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(Harness, WriteCredentialsAndJWT) {
    TempDir d;
    std::string jwt = makeJWT(R"({"sub":"u1","name":"Ada","exp":1700000000})");
    writeCredentials(d.path(), jwt, "http://127.0.0.1:9");
    std::string file = d.file("trellisfab/credentials.json");
    auto j = nlohmann::json::parse(readFile(file));
    EXPECT_EQ(j["token"], jwt);
    EXPECT_EQ(j["api_url"], "http://127.0.0.1:9");
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: the owner may read and write,
    // nobody else has access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A token is header, payload and signature joined by dots, and base64url text contains no dot,
    // so the first two dots mark the parts.
    auto dot1 = jwt.find('.');
    auto dot2 = jwt.find('.', dot1 + 1);
    ASSERT_NE(dot2, std::string::npos);
    // JWT parts are base64url without the trailing padding.
    EXPECT_EQ(jwt.find('='), std::string::npos);
    EXPECT_EQ(decodePart(jwt.substr(0, dot1)), R"({"alg":"none"})");
    EXPECT_EQ(decodePart(jwt.substr(dot1 + 1, dot2 - dot1 - 1)), R"({"sub":"u1","name":"Ada","exp":1700000000})");
    EXPECT_EQ(jwt.substr(dot2 + 1), "sig");
    // Payload lengths of every remainder modulo 3 survive the round trip.
    for (std::string p : {"{}", "{\"a\":1}", "{\"ab\":1}", "{\"abc\":\"\xff\xfe\"}"}) {
        // The payloads are 2, 7, 8 and 12 bytes long, giving remainders 2, 1, 2 and 0. The 0xff
        // and 0xfe bytes in the last one also produce the 6-bit value 63, which base64url writes
        // as an underscore where plain base64 has a slash.
        std::string t = makeJWT(p);
        auto a = t.find('.'), b = t.find('.', a + 1);
        EXPECT_EQ(decodePart(t.substr(a + 1, b - a - 1)), p);
    }
}

TEST(Harness, RunExeCleanEnvironmentAndStreams) {
    TempDir d;
    ExeOptions opts;
    opts.exe = "/bin/sh";
    opts.env["EXTRA"] = "x y";
    auto r = runExe({"-c", "env | sort; cat; echo to-err >&2; exit 3"}, opts);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err, "to-err\n");
    std::vector<std::string> names;
    std::istringstream lines(r.out);
    std::map<std::string, std::string> vars;
    for (std::string line; std::getline(lines, line);) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        vars[line.substr(0, eq)] = line.substr(eq + 1);
    }
    EXPECT_EQ(vars["TZ"], "UTC");
    EXPECT_EQ(vars["EXTRA"], "x y");
    EXPECT_EQ(vars["XDG_CONFIG_HOME"], vars["HOME"] + "/.config");
    EXPECT_FALSE(vars.count("TRELLISFAB_API_URL"));
    // Anything not on loopback goes to the dead proxy.
    const auto proxies = deadProxyVariables();
    for (const auto& [k, v] : proxies) EXPECT_EQ(vars[k], v) << k;
    EXPECT_EQ(vars["https_proxy"], "http://127.0.0.1:9");
    // The shell adds PWD/SHLVL/_ of its own; nothing else leaks in.
    for (const auto& [k, v] : vars)
        EXPECT_TRUE(k == "PATH" || k == "HOME" || k == "XDG_CONFIG_HOME" || k == "TZ" || k == "EXTRA" ||
                    k == "PWD" || k == "SHLVL" || k == "_" || proxies.contains(k))
            << k;
}

// No test reaches another host: the built-in endpoints of a test build are a
// closed port on loopback, and a run given any other host meets the dead
// proxy (on loopback too) before a name is even looked up, in a child
// process as in-process.
TEST(Harness, RunsReachNothingButLoopback) {
    for (const std::string& u : {config::DefaultAPIURL(), config::DefaultLoginURL(), config::ReleaseURL()})
        EXPECT_TRUE(u.starts_with("https://127.0.0.1:")) << u;
    const std::string token = makeJWT(R"({"sub":"u","exp":4102444800})");
    const struct {
        const char* name;
        std::map<std::string, std::string> env;
        std::string request;
    } cases[] = {
        {"the built-in API URL", {{"TRELLISFAB_TOKEN", token}}, config::DefaultAPIURL() + "/v1/workspaces"},
        {"another host", {{"TRELLISFAB_TOKEN", token}, {"TRELLISFAB_API_URL", "https://platform.example"}},
         "https://platform.example/v1/workspaces"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir cfg;
        InProcessOptions in;
        in.env = c.env;
        in.env["XDG_CONFIG_HOME"] = cfg.path();
        ExeOptions exe;
        exe.env = c.env;
        for (const RunResult& r : {runInProcess({"workspace", "list"}, in), runExe({"workspace", "list"}, exe)}) {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_THAT(r.err, HasSubstr("Type: API_UNREACHABLE\nRequest: GET " + c.request + "\n"));
            // Refused on loopback: no name was looked up, nothing went out.
            EXPECT_THAT(r.err, HasSubstr("connection refused"));
        }
    }
}

TEST(Harness, RunExeKillsAfterTimeoutAndKeepsOutput) {
    ExeOptions opts;
    opts.exe = "/bin/sh";
    opts.timeout = std::chrono::seconds(1);
    // exec turns the shell itself into sleep, so no separate child is left holding the output
    // streams open after the kill.
    auto r = runExe({"-c", "echo started; exec sleep 30"}, opts);
    // 137 is 128 plus 9, the shell convention for a process ended by SIGKILL.
    EXPECT_EQ(r.exitCode, 137);
    EXPECT_EQ(r.out, "started\n");
    EXPECT_THAT(r.err, HasSubstr("killed after the time limit"));
}

TEST(Harness, RunInProcessGivesTheRunItsOwnEnvironment) {
    TempDir cfg;
    writeCredentials(cfg.path(), makeJWT(R"({"sub":"u-1","name":"Harness","exp":4102444800})"), "https://stored.example");
    auto processValue = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    const auto before = processValue("XDG_CONFIG_HOME");
    ASSERT_NE(before, cfg.path());
    InProcessOptions opts;
    opts.env = {{"XDG_CONFIG_HOME", cfg.path()}};
    auto r = runInProcess({"auth", "status"}, opts);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("User:    Harness\nUser ID: u-1\nAPI URL: https://stored.example\n"));
    EXPECT_EQ(processValue("XDG_CONFIG_HOME"), before);
}

TEST(Fixtures, ScopedEnvRestoresTheFirstValueOfEachName) {
    setenv("TF_FIXTURE_SET", "before", 1);
    unsetenv("TF_FIXTURE_UNSET");
    {
        ScopedEnv env{{"TF_FIXTURE_SET", std::nullopt}, {"TF_FIXTURE_UNSET", std::string("during")}};
        EXPECT_EQ(std::getenv("TF_FIXTURE_SET"), nullptr);
        EXPECT_STREQ(std::getenv("TF_FIXTURE_UNSET"), "during");
        // Both names are changed a second time in the opposite direction. If set() saved the
        // current state again, the scope's end would leave the first name unset and the second as
        // "during".
        env.set("TF_FIXTURE_SET", "again");
        env.set("TF_FIXTURE_UNSET", std::nullopt);
        EXPECT_STREQ(std::getenv("TF_FIXTURE_SET"), "again");
    }
    ASSERT_NE(std::getenv("TF_FIXTURE_SET"), nullptr);
    EXPECT_STREQ(std::getenv("TF_FIXTURE_SET"), "before");
    EXPECT_EQ(std::getenv("TF_FIXTURE_UNSET"), nullptr);
    unsetenv("TF_FIXTURE_SET");
}

TEST(Fixtures, FakeClockMovesOnlyByPauses) {
    using namespace std::chrono_literals;
    std::ostringstream out, err;
    cmd::Env env(out, err);
    FakeClock clock;
    // The clock has to be attached before the start time is read, so that both readings come from
    // the fake clock.
    clock.attach(env);
    const auto start = env.now();
    env.sleep(2s);
    env.sleep(-1s);  // recorded, but time never runs backwards
    env.sleep(500ms);
    // 2 s plus 500 ms; counting the negative pause would give 1500 ms.
    EXPECT_EQ(env.now() - start, 2500ms);
    EXPECT_THAT(clock.sleeps, ElementsAre(2s, -1s, 500ms));
}

TEST(Fixtures, ClosedPortRefusesConnections) {
    const int port = closedPort();
    ASSERT_GT(port, 0);
    httplib::Client c("127.0.0.1", port);
    // No response can arrive from a port where nothing listens, so the result is false.
    EXPECT_FALSE(c.Get("/"));
}

namespace {

TEST(Golden, LineDiffShowsChangesWithContext) {
    EXPECT_EQ(lineDiff("a\nb\nc\nd\ne\nf\ng\n", "a\nb\nc\nD\ne\nf\ng\n"), "  b\n  c\n- d\n+ D\n  e\n  f\n");
    EXPECT_EQ(lineDiff("x\n", "x\ny\n"), "  x\n+ y\n");
    EXPECT_EQ(lineDiff("same\n", "same\n"), "");
    EXPECT_EQ(lineDiff("a\n", "a"), "- a\n+ a  (no line break at the end)\n");
}

TEST(Golden, ReportsDifferingMissingAndStaleFiles) {
    if (writingGolden()) GTEST_SKIP() << "compares only";
    TempDir dir;
    dir.write("same.txt", "one\n");
    dir.write("changed.txt", "old\n");
    dir.write("stale.txt", "gone\n");
    const std::string report =
        compareGolden(dir.path(), {{"same.txt", "one\n"}, {"changed.txt", "new\n"}, {"new.txt", "x\n"}});
    EXPECT_THAT(report, HasSubstr("differs " + dir.file("changed.txt") + " (- golden, + now):\n- old\n+ new\n"));
    EXPECT_THAT(report, HasSubstr("missing " + dir.file("new.txt") + "\n"));
    EXPECT_THAT(report, HasSubstr("stale " + dir.file("stale.txt") + "\n"));
    EXPECT_THAT(report, HasSubstr("scripts/update-golden.sh"));
    EXPECT_THAT(report, testing::Not(HasSubstr("same.txt")));
    EXPECT_EQ(compareGolden(dir.path(), {{"same.txt", "one\n"}, {"changed.txt", "old\n"}, {"stale.txt", "gone\n"}}), "");
}

}  // namespace
