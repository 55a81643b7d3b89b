// The development platform end to end, in-process: what every endpoint
// shares (configuration, tokens, error bodies, state, log, connections). The
// endpoints' own scenarios are in handlers_<resource>_test.cpp.
#include "server.h"

#include <filesystem>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "seed.h"
#include "support/devserver_fixture.h"
#include "support/harness.h"

namespace devserver {
namespace {

using namespace testsupport::platform;

// Open refuses what it must not serve before it creates, reads or binds
// anything: an address other than loopback, a port out of range, an empty
// secret, a negative import time. The values beside each refusal open.
TEST(DevserverServer, OpenRefusesAConfigurationItMustNotServe) {
    const std::string notLoopback = " is not a loopback address: the development platform listens on loopback only";
    struct Case {
        const char* name;
        std::function<void(Config&)> change;
        std::string error;  // "": the server opens
    };
    const Case cases[] = {
        {"an empty secret", [](Config& c) { c.tokenSecret.clear(); }, "the token secret must not be empty"},
        {"every IPv4 address", [](Config& c) { c.host = "0.0.0.0"; }, "0.0.0.0" + notLoopback},
        {"every IPv6 address", [](Config& c) { c.host = "[::]"; }, "::" + notLoopback},
        {"a local network address", [](Config& c) { c.host = "192.168.1.10"; }, "192.168.1.10" + notLoopback},
        {"the address after 127/8", [](Config& c) { c.host = "128.0.0.1"; }, "128.0.0.1" + notLoopback},
        {"five parts", [](Config& c) { c.host = "127.0.0.1.1"; }, "127.0.0.1.1" + notLoopback},
        {"a part over 255", [](Config& c) { c.host = "127.0.0.256"; }, "127.0.0.256" + notLoopback},
        {"an empty part", [](Config& c) { c.host = "127..0.1"; }, "127..0.1" + notLoopback},
        {"a name", [](Config& c) { c.host = "example.com"; }, "example.com" + notLoopback},
        {"no address", [](Config& c) { c.host = ""; }, notLoopback},
        {"a negative port", [](Config& c) { c.port = -1; }, "invalid port -1"},
        {"a port past 65535", [](Config& c) { c.port = 65536; }, "invalid port 65536"},
        {"a negative import time", [](Config& c) { c.importSeconds = -0.5; }, "the import time must not be negative"},
        {"localhost", [](Config& c) { c.host = "localhost"; }, ""},
        {"another address of 127/8", [](Config& c) { c.host = "127.1.2.3"; }, ""},
        {"no import time", [](Config& c) { c.importSeconds = 0; }, ""},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        testsupport::TempDir dir;
        Config c;
        c.host = "127.0.0.1";
        c.port = 0;
        c.tokenSecret = kSecret;
        c.seedPath = sourcePath("devserver/fixtures/seed.json");
        c.dataDir = dir.file("state");
        c.importSeconds = 1;
        tc.change(c);
        auto s = Server::Open(c);
        if (tc.error.empty()) {
            ASSERT_TRUE(s.has_value()) << s.error().text();
            EXPECT_GT((*s)->port(), 0);
            EXPECT_TRUE(std::filesystem::exists(c.dataDir));
        } else {
            ASSERT_FALSE(s.has_value());
            EXPECT_EQ(s.error().text(), tc.error);
            EXPECT_FALSE(std::filesystem::exists(c.dataDir));
        }
    }
}

TEST(DevserverServer, RefusesMissingMalformedForgedAndExpiredTokens) {
    Running r;
    int64_t nowSec = kStartMs / 1000;
    TokenSigner same(kSecret), other("another-secret");
    struct Case {
        const char* name;
        std::string header;  // empty: no Authorization header
        const char* message;
    };
    const Case cases[] = {
        {"missing", "", "missing bearer token"},
        {"other scheme", "Basic YWRhOnB3", "bearer token"},
        {"empty bearer", "Bearer ", "missing bearer token"},
        {"malformed", "Bearer not-a-jwt", "invalid token: malformed token"},
        {"other secret", "Bearer " + other.Issue({"101", "Ada", nowSec + 60, nowSec}), "signature does not match"},
        {"expired", "Bearer " + same.Issue({"101", "Ada", nowSec - 1, nowSec - 100}), "token expired"},
        {"unknown user", "Bearer " + same.Issue({"999", "Nobody", nowSec + 60, nowSec}), "unknown user"},
    };
    auto cli = r.client();
    for (const auto& c : cases) {
        httplib::Headers h;
        if (!c.header.empty()) h.emplace("Authorization", c.header);
        auto res = cli.Get("/v1/workspaces", h);
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->status, 401) << c.name;
        auto body = json::decode<api::apiErrorBody>(res->body);
        ASSERT_TRUE(body.has_value()) << c.name << ": " << res->body;
        EXPECT_EQ(body->Code, "Unauthorized") << c.name;
        EXPECT_NE(body->Error.find(c.message), std::string::npos) << c.name << ": " << body->Error;
        EXPECT_NE(res->get_header_value("WWW-Authenticate"), "") << c.name;
    }
    // The same request with a good token, and the token's claims.
    Api api(r, r.token());
    EXPECT_EQ(api.get("/v1/workspaces").status, 200);
    auto claims = same.Verify(r.token(), nowSec);
    ASSERT_TRUE(claims.has_value());
    EXPECT_EQ(claims->Sub, "101");
    EXPECT_EQ(claims->Name, "Ada Lovelace");
    EXPECT_EQ(claims->Exp, nowSec + 24 * 3600);
}

// A BOM can run to tens of megabytes: it is sent as it is, even to a client
// that accepts compressed answers (the library's brotli would take minutes).
TEST(DevserverServer, BomIsSentUncompressed) {
    Running r;
    httplib::Client c = r.client();
    c.set_decompress(false);
    auto res = c.Get("/v1/projects/42/bom", {{"Authorization", "Bearer " + r.token()}, {"Accept-Encoding", "br, gzip"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_FALSE(res->has_header("Content-Encoding"));
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(res->body.size()));
    auto bom = json::decodeStrict<api::bomResponse>(res->body);
    ASSERT_TRUE(bom) << bom.error().text();
    EXPECT_EQ(bom->Summary.Total, 11);

    auto missing = c.Get("/v1/projects/3001/bom", {{"Authorization", "Bearer " + r.token()}});
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST(DevserverServer, AnswersBadRequestsWithErrorBodies) {
    Running r([](Config& c) { c.maxJsonBytes = 4096; });
    Api api(r, r.token());
    auto files = upload(r, api, {{"bom.csv", "Reference,Value\nR1,1k\n"}});
    const std::string good = json::encode(files);
    struct Case {
        const char* name;
        const char* method;
        std::string path;
        std::string body;
        int status;
        const char* code;
    };
    const Case cases[] = {
        {"empty body", "POST", "/v1/projects", "", 400, "BadRequest"},
        {"broken JSON", "POST", "/v1/projects", "{\"name\":", 400, "BadRequest"},
        {"not an object", "POST", "/v1/projects", "[]", 400, "BadRequest"},
        {"wrong kind", "POST", "/v1/projects", R"({"name":5})", 400, "BadRequest"},
        {"files not a list", "POST", "/v1/projects", R"({"name":"a","workspace":"my-team","files":"x"})", 400, "BadRequest"},
        {"trailing garbage", "POST", "/v1/projects", R"({"name":"a"} x)", 400, "BadRequest"},
        {"no name", "POST", "/v1/projects", R"({"workspace":"my-team","files":)" + good + "}", 422, "ValidationError"},
        {"bad name", "POST", "/v1/projects", R"({"name":"my board","workspace":"my-team","files":)" + good + "}", 422, "ValidationError"},
        {"no workspace", "POST", "/v1/projects", R"({"name":"ok","files":)" + good + "}", 422, "ValidationError"},
        {"unknown workspace", "POST", "/v1/projects", R"({"name":"ok","workspace":"nope","files":)" + good + "}", 404, "NotFound"},
        {"foreign workspace", "POST", "/v1/projects", R"({"name":"ok","workspace":"other-lab","files":)" + good + "}", 404, "NotFound"},
        {"no files", "POST", "/v1/projects", R"({"name":"ok","workspace":"my-team","files":[]})", 422, "ValidationError"},
        {"file never uploaded", "POST", "/v1/projects",
         R"({"name":"ok","workspace":"my-team","files":[{"objectKey":"uploads/x/0/a.csv","filename":"a.csv"}]})", 422, "ValidationError"},
        {"revision of a foreign project", "POST", "/v1/projects/3001/revisions", "{\"files\":" + good + "}", 404, "NotFound"},
        {"upload slot for a foreign workspace", "POST", "/v1/projects/upload-urls", R"({"workspace":"other-lab","files":[]})", 404, "NotFound"},
        {"upload slot without name", "POST", "/v1/projects/upload-urls", R"({"files":[{"filename":"","size":1}]})", 422, "ValidationError"},
        {"upload slot too large", "POST", "/v1/projects/upload-urls", R"({"files":[{"filename":"a","size":99999999999}]})", 413, "PayloadTooLarge"},
        {"part id not a number", "PUT", "/v1/bom/4211/part", R"({"partId":"x"})", 400, "BadRequest"},
        {"unknown part", "PUT", "/v1/bom/4211/part", R"({"partId":1})", 422, "ValidationError"},
        {"unknown BOM line", "PUT", "/v1/bom/999999/part", R"({"partId":1001})", 404, "NotFound"},
        {"BOM line of a foreign project", "PUT", "/v1/bom/30011/part", R"({"partId":1001})", 404, "NotFound"},
        {"dnp not a boolean", "PUT", "/v1/bom/4211/placements/C1/dnp", R"({"dnp":"yes"})", 400, "BadRequest"},
        {"unknown placement", "PUT", "/v1/bom/4211/placements/C99/dnp", R"({"dnp":true})", 404, "NotFound"},
        {"oversized body", "POST", "/v1/projects", std::string(5000, ' ') + "{}", 413, "PayloadTooLarge"},
        {"wrong method", "PATCH", "/v1/projects", "{}", 405, "MethodNotAllowed"},
    };
    for (const auto& c : cases) {
        auto reply = api.send(c.method, c.path, c.body);
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
        EXPECT_EQ(reply.error().Code, c.code) << c.name << ": " << reply.body;
        EXPECT_FALSE(reply.error().Error.empty()) << c.name;
    }
    // The server is still fine afterwards.
    EXPECT_EQ(api.get("/v1/workspaces").status, 200);
}

TEST(DevserverServer, StartsFromTheBuiltInSeed) {
    // The seed is compiled into the executable, byte for byte.
    EXPECT_EQ(builtinSeed(), readFile(sourcePath("devserver/fixtures/seed.json")));
    Running r([](Config& c) { c.seedPath.clear(); });
    Api api(r, r.token());
    auto ws = api.decode<api::workspacesResponse>(api.get("/v1/workspaces"));
    ASSERT_TRUE(ws.Workspaces.has_value());
    EXPECT_EQ(ws.Workspaces->size(), 2u);
}

TEST(DevserverServer, KeepsStateAndUploadsAcrossRestarts) {
    testsupport::TempDir dir;
    int64_t projectId = 0;
    std::vector<api::createProjectFile> files;
    {
        Running first([&](Config& c) { c.dataDir = dir.path(); });
        Api api(first, first.token());
        files = upload(first, api, kicadProject(), "my-team");
        auto c = api.decode<api::createProjectResponse>(api.post("/v1/projects", createBody("kept", "my-team", files)));
        projectId = c.ProjectID;
        ASSERT_EQ(api.post("/v1/orders/26445/issues", R"({"title":"Kept issue"})").status, 201);
    }
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/state.json"));
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_FALSE(e.path().filename().string().find(".tmp") != std::string::npos) << e.path();

    // The second start reads the saved state, not the seed.
    Running second([&](Config& c) {
        c.dataDir = dir.path();
        c.seedPath = dir.path() + "/no-such-seed.json";
    });
    Api api(second, second.token());
    auto p = api.decode<api::projectResponse>(api.get(fmt::format("/v1/projects/{}", projectId)));
    EXPECT_EQ(p.Name, "kept");
    auto bom = api.decode<api::bomResponse>(api.get(fmt::format("/v1/projects/{}/bom", projectId)));
    EXPECT_EQ(bom.BomLines->size(), 13u);
    auto issues = api.decode<std::vector<api::issueResponse>>(api.get("/v1/issues?workspace=my-team&order=26445"));
    ASSERT_FALSE(issues.empty());
    EXPECT_EQ(issues.back().Title, "Kept issue");
    // The stored objects are still there: a new revision can use them, and
    // new ids continue after the saved ones.
    api::createRevisionRequest rev;
    rev.Files = files;
    auto again = api.post(fmt::format("/v1/projects/{}/revisions", projectId), json::encode(rev));
    ASSERT_EQ(again.status, 201) << again.body;
    EXPECT_GT(api.decode<api::createProjectResponse>(again).RevisionID, p.LatestRevisionId.value_or(0));
}

TEST(DevserverServer, LogsOneLinePerRequestWithoutSecrets) {
    Running r;
    Api api(r, r.token());
    auto files = upload(r, api, {{"a.csv", "Reference,Value\nR1,1k\n"}});
    api.get("/v1/projects/999");
    std::string log = r.log();
    EXPECT_NE(log.find("POST /v1/projects/upload-urls 200 "), std::string::npos) << log;
    EXPECT_NE(log.find("GET /v1/projects/999 404 "), std::string::npos) << log;
    EXPECT_NE(log.find("PUT /storage/" + files[0].ObjectKey + "?expires="), std::string::npos) << log;
    EXPECT_EQ(log.find("sig="), std::string::npos) << log;
    EXPECT_EQ(log.find("Bearer"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
}

// A TCP connection to the server's port that sends nothing; -1 on failure.
int connectIdle(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(DevserverServer, IdleConnectionsNeitherBlockOtherClientsNorStayOpen) {
    using namespace std::chrono;
    Running r;
    const auto opened = steady_clock::now();
    std::vector<int> idle;
    for (int i = 0; i < 20; ++i) {
        int fd = connectIdle(r.server->port());
        ASSERT_GE(fd, 0) << "connection " << i;
        idle.push_back(fd);
    }
    std::this_thread::sleep_for(milliseconds(200));  // accepted and handed to the server's workers

    // The bounds are generous: an answer comes at once, a blocked server
    // answers only after idle connections have timed out.
    auto cli = r.client();
    cli.set_connection_timeout(seconds(3));
    cli.set_read_timeout(seconds(3));
    auto res = cli.Get("/");
    ASSERT_TRUE(res) << "no answer beside 20 idle connections: " << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);

    // The server ends each idle connection after a few seconds: a read sees
    // the end of the stream, not a time-out.
    const auto deadline = opened + seconds(8);
    for (size_t i = 0; i < idle.size(); ++i) {
        auto left = std::max<int64_t>(1, duration_cast<milliseconds>(deadline - steady_clock::now()).count());
        timeval tv{static_cast<time_t>(left / 1000), static_cast<suseconds_t>((left % 1000) * 1000)};
        ::setsockopt(idle[i], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char byte;
        EXPECT_EQ(::recv(idle[i], &byte, 1, 0), 0) << "idle connection " << i << " still open";
        ::close(idle[i]);
    }
}

}  // namespace
}  // namespace devserver
