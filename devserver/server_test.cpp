// The development platform end to end, in-process: the server runs on a free
// loopback port in a thread of the test and is spoken to over HTTP.
#include "server.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "api/error.h"
#include "seed.h"
#include "support/harness.h"

namespace devserver {
namespace {

constexpr const char* kSecret = "test-secret";
constexpr int64_t kStartMs = 1'717'243'200'000;  // 2024-06-01T12:00:00Z

std::string sourcePath(const std::string& rel) { return std::string(TRELLISFAB_SOURCE_DIR) + "/" + rel; }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string formEncode(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out += static_cast<char>(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

// A running server with a settable clock; stopped and joined on destruction.
class Running {
public:
    explicit Running(std::function<void(Config&)> adjust = {}) {
        Config c;
        c.host = "127.0.0.1";
        c.port = 0;
        c.tokenSecret = kSecret;
        c.seedPath = sourcePath("devserver/fixtures/seed.json");
        c.importSeconds = 0;
        c.clock = [this] { return now.load(); };
        c.log = &log_;
        if (adjust) adjust(c);
        auto s = Server::Open(c);
        if (!s) throw std::runtime_error(s.error().text());
        server = std::move(*s);
        thread_ = std::thread([this] { server->Run(); });
    }
    ~Running() { stop(); }
    void stop() {
        if (!thread_.joinable()) return;
        server->Stop();
        thread_.join();
    }
    // The request log; only complete once stopped.
    std::string log() {
        stop();
        return log_.str();
    }

    httplib::Client client() const {
        httplib::Client c("127.0.0.1", server->port());
        c.set_read_timeout(std::chrono::seconds(30));
        c.set_url_encode(false);  // paths are sent exactly as written
        return c;
    }
    std::string token(int64_t user = 101) const { return server->IssueToken(*server->store().User(user)); }

    std::atomic<int64_t> now{kStartMs};
    std::unique_ptr<Server> server;

private:
    std::ostringstream log_;
    std::thread thread_;
};

struct Reply {
    int status = 0;
    std::string body;
    httplib::Headers headers;
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "" : it->second;
    }
    api::apiErrorBody error() const {
        auto e = json::decode<api::apiErrorBody>(body);
        return e ? *e : api::apiErrorBody{};
    }
};

// Authenticated JSON calls as the client makes them.
class Api {
public:
    Api(const Running& r, std::string token) : cli_(r.client()), token_(std::move(token)) {}
    Reply get(const std::string& path) { return wrap(cli_.Get(path.c_str(), auth())); }
    Reply post(const std::string& path, const std::string& body) {
        return wrap(cli_.Post(path.c_str(), auth(), body, "application/json"));
    }
    Reply put(const std::string& path, const std::string& body) { return wrap(cli_.Put(path.c_str(), auth(), body, "application/json")); }
    Reply send(const std::string& method, const std::string& path, const std::string& body) {
        httplib::Request req;
        req.method = method;
        req.path = path;
        req.headers = auth();
        req.body = body;
        if (!body.empty()) req.set_header("Content-Type", "application/json");
        return wrap(cli_.send(req));
    }
    template <class T>
    T decode(const Reply& r) {
        auto v = json::decode<T>(r.body);
        EXPECT_TRUE(v.has_value()) << r.body;
        return v ? *v : T{};
    }

private:
    httplib::Headers auth() const { return token_.empty() ? httplib::Headers{} : httplib::Headers{{"Authorization", "Bearer " + token_}}; }
    static Reply wrap(const httplib::Result& r) {
        if (!r) {
            ADD_FAILURE() << "no answer: " << httplib::to_string(r.error());
            return {};
        }
        return Reply{r->status, r->body, r->headers};
    }
    httplib::Client cli_;
    std::string token_;
};

Reply putRaw(const Running& r, const std::string& url, const std::string& body, const std::string& contentType) {
    std::string prefix = r.server->baseURL();
    EXPECT_TRUE(url.starts_with(prefix)) << url;
    auto cli = r.client();
    auto res = cli.Put(url.substr(prefix.size()).c_str(), body, contentType.c_str());
    if (!res) {
        ADD_FAILURE() << "no answer";
        return {};
    }
    return Reply{res->status, res->body, res->headers};
}

// Uploads files through upload URLs and returns the creation file list.
std::vector<api::createProjectFile> upload(Running& r, Api& api, const std::vector<std::pair<std::string, std::string>>& files,
                                           std::optional<std::string> workspace = std::nullopt) {
    api::uploadUrlsRequest req;
    req.Workspace = workspace;
    for (const auto& [name, data] : files) req.Files.push_back({name, static_cast<int64_t>(data.size())});
    auto reply = api.post("/v1/projects/upload-urls", json::encode(req));
    EXPECT_EQ(reply.status, 200) << reply.body;
    auto slots = api.decode<api::uploadUrlsResponse>(reply);
    EXPECT_EQ(slots.Uploads.size(), files.size());
    std::vector<api::createProjectFile> out;
    for (size_t i = 0; i < slots.Uploads.size() && i < files.size(); ++i) {
        const auto& s = slots.Uploads[i];
        EXPECT_EQ(s.Headers, (std::vector<std::vector<std::string>>{{"Content-Type", "application/octet-stream"}}));
        auto put = putRaw(r, s.UploadURL, files[i].second, "application/octet-stream");
        EXPECT_EQ(put.status, 200) << put.body;
        out.push_back({s.ObjectKey, s.Filename});
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> kicadProject() {
    std::vector<std::pair<std::string, std::string>> files;
    for (const char* name : {"board.kicad_pcb", "board.kicad_pro", "board.kicad_sch", "channel.kicad_sch"})
        files.emplace_back(name, readFile(sourcePath(std::string("tests/fixtures/kicad-project/") + name)));
    return files;
}

std::string createBody(const std::string& name, const std::string& workspace, const std::vector<api::createProjectFile>& files) {
    api::createProjectRequest req;
    req.Name = name;
    req.Workspace = workspace;
    req.Files = files;
    return json::encode(req);
}

const api::bomLineResponse* lineWithRef(const api::bomResponse& bom, const std::string& ref) {
    for (const auto& l : *bom.BomLines)
        for (const auto& r : *l.ReferenceDesignators)
            if (r == ref) return &l;
    return nullptr;
}

// ---------------------------------------------------------------- tests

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

TEST(DevserverServer, ListsOnlyTheUsersWorkspacesProjectsAndStatuses) {
    Running r;
    Api api(r, r.token());
    auto ws = api.decode<api::workspacesResponse>(api.get("/v1/workspaces"));
    ASSERT_TRUE(ws.Workspaces.has_value());
    std::vector<std::string> slugs;
    for (const auto& w : *ws.Workspaces) slugs.push_back(w.Slug);
    EXPECT_EQ(slugs, (std::vector<std::string>{"my-team", "acme-electronics"}));

    auto ids = [&](const std::string& path) {
        std::vector<int64_t> out;
        auto list = api.decode<api::projectsResponse>(api.get(path));
        for (const auto& p : list.Projects.value_or(std::vector<api::projectResponse>{})) out.push_back(p.ID);
        return out;
    };
    EXPECT_EQ(ids("/v1/projects"), (std::vector<int64_t>{42, 43, 44, 2001}));
    EXPECT_EQ(ids("/v1/projects?workspace=acme-electronics"), (std::vector<int64_t>{2001}));
    EXPECT_EQ(ids("/v1/projects?workspace="), (std::vector<int64_t>{42, 43, 44, 2001}));

    struct Case {
        std::string path;
        int status;
        const char* code;
    };
    const Case refused[] = {
        {"/v1/projects?workspace=other-lab", 404, "NotFound"},
        {"/v1/projects/3001", 404, "NotFound"},
        {"/v1/projects/3001/bom", 404, "NotFound"},
        {"/v1/projects/44/status", 404, "NotFound"},
        {"/v1/projects/abc", 400, "BadRequest"},
        {"/v1/projects/%ZZ", 400, "BadRequest"},
        {"/v1/nothing-here", 404, "NotFound"},
    };
    for (const auto& c : refused) {
        auto reply = api.get(c.path);
        EXPECT_EQ(reply.status, c.status) << c.path;
        EXPECT_EQ(reply.error().Code, c.code) << c.path << ": " << reply.body;
    }
    auto wrongMethod = api.send("DELETE", "/v1/projects/42", "");
    EXPECT_EQ(wrongMethod.status, 405);
    EXPECT_EQ(wrongMethod.header("Allow"), "GET");

    auto p = api.decode<api::projectResponse>(api.get("/v1/projects/+42"));
    EXPECT_EQ(p.Name, "sensor-node");
    EXPECT_EQ(p.LatestRevisionNumber, 2);
    EXPECT_EQ(p.LatestRevisionId, 421);
    auto empty = api.get("/v1/projects/44");
    EXPECT_NE(empty.body.find("\"latestRevisionId\":null"), std::string::npos) << empty.body;

    auto complete = api.decode<api::projectStatusResponse>(api.get("/v1/projects/42/status"));
    EXPECT_EQ(complete.ProjectID, 42);
    EXPECT_EQ(complete.Status, "complete");
    auto failed = api.decode<api::projectStatusResponse>(api.get("/v1/projects/43/status"));
    EXPECT_EQ(failed.Status, "failed");
    EXPECT_EQ(failed.Message, "no schematic or BOM file could be read (led-driver.brd: Eagle file, not read)");

    // Seeded BOM lines are matched against the catalogue at start.
    auto bom = api.decode<api::bomResponse>(api.get("/v1/projects/42/bom"));
    EXPECT_EQ(bom.Summary.Total, 11);
    EXPECT_EQ(bom.Summary.Resolved + bom.Summary.Unresolved + bom.Summary.Errored, 11);
    EXPECT_EQ(bom.Summary.Errored, 1);
    ASSERT_NE(lineWithRef(bom, "R4"), nullptr);
    EXPECT_EQ(lineWithRef(bom, "R4")->ResolvedPartMpn, "RC0603FR-074K7L");
    EXPECT_EQ(lineWithRef(bom, "U3")->Status, "unresolved");
    EXPECT_EQ(lineWithRef(bom, "TP1")->Status, "error");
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

TEST(DevserverServer, ImportsAnUploadedKicadProjectIntoItsBom) {
    Running r;
    Api api(r, r.token());
    auto files = upload(r, api, kicadProject(), "my-team");
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[2].Filename, "board.kicad_sch");

    auto created = api.post("/v1/projects", createBody("blinker", "my-team", files));
    ASSERT_EQ(created.status, 201) << created.body;
    auto c = api.decode<api::createProjectResponse>(created);
    EXPECT_EQ(c.StatusURL, fmt::format("/v1/projects/{}/status", c.ProjectID));

    auto status = api.decode<api::projectStatusResponse>(api.get(c.StatusURL));
    EXPECT_EQ(status.Status, "complete");
    EXPECT_EQ(status.Message, "imported 13 BOM line(s) with 19 placement(s) from board.kicad_sch, channel.kicad_sch");

    auto revs = api.decode<api::revisionsResponse>(api.get(fmt::format("/v1/projects/{}/revisions", c.ProjectID)));
    ASSERT_EQ(revs.Revisions->size(), 1u);
    EXPECT_EQ(revs.Revisions->at(0).ID, c.RevisionID);
    EXPECT_EQ(revs.Revisions->at(0).Number, 1);
    EXPECT_EQ(revs.Revisions->at(0).EdaTool, "KiCad");
    EXPECT_TRUE(revs.Revisions->at(0).ImportedAt.has_value());
    EXPECT_FALSE(revs.Revisions->at(0).EdaError.has_value());

    auto bom = api.decode<api::bomResponse>(api.get(fmt::format("/v1/projects/{}/bom", c.ProjectID)));
    ASSERT_EQ(bom.BomLines->size(), 13u);
    EXPECT_EQ(bom.Summary.Total, 13);
    EXPECT_EQ(bom.Summary.Resolved, 11);
    EXPECT_EQ(bom.Summary.Unresolved, 2);
    EXPECT_EQ(bom.Summary.Errored, 0);
    const auto* r1 = lineWithRef(bom, "R1");
    ASSERT_NE(r1, nullptr);
    EXPECT_EQ(*r1->ReferenceDesignators, (json::TextList{"R1", "R2"}));
    EXPECT_EQ(r1->Status, "resolved");
    EXPECT_EQ(r1->ResolvedPartMpn, "RC0603FR-0710KL");
    EXPECT_EQ(r1->ResolvedManufacturer, "Yageo");
    EXPECT_EQ(lineWithRef(bom, "U3")->ResolvedPartMpn, "LM358DR");
    // Both uses of the channel sheet, on one line.
    const auto* q = lineWithRef(bom, "Q201");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(*q->ReferenceDesignators, (json::TextList{"Q101", "Q201"}));
    EXPECT_EQ(q->ResolvedPartMpn, "2N7002LT1G");
    EXPECT_EQ(lineWithRef(bom, "TP101"), nullptr);
    const auto* d1 = lineWithRef(bom, "D1");
    EXPECT_EQ(d1->Status, "unresolved");
    EXPECT_FALSE(d1->ResolvedPartMpn.has_value());

    // Choosing a part for the LED, and marking placements.
    const Part* led = r.server->catalogue().byMpn("LTST-C191KRKT");
    ASSERT_NE(led, nullptr);
    auto set = api.put(fmt::format("/v1/bom/{}/part", d1->ID), fmt::format(R"({{"partId":{}}})", led->id));
    ASSERT_EQ(set.status, 200) << set.body;
    auto setPart = api.decode<api::setBomPartResponse>(set);
    EXPECT_EQ(setPart.PartID, led->id);
    EXPECT_EQ(setPart.MPN, "LTST-C191KRKT");
    EXPECT_EQ(setPart.Manufacturer, "Lite-On");
    auto dnp = api.put(fmt::format("/v1/bom/{}/placements/R2/dnp", r1->ID), R"({"dnp":true})");
    ASSERT_EQ(dnp.status, 200) << dnp.body;
    EXPECT_EQ(dnp.body, "{\"ref\":\"R2\",\"dnp\":true}\n");
    auto after = api.decode<api::bomResponse>(api.get(fmt::format("/v1/projects/{}/bom", c.ProjectID)));
    EXPECT_EQ(after.Summary.Resolved, 12);
    EXPECT_EQ(lineWithRef(after, "D1")->ResolvedPartMpn, "LTST-C191KRKT");

    auto unknownRef = api.put(fmt::format("/v1/bom/{}/placements/R1%2F2/dnp", r1->ID), R"({"dnp":true})");
    EXPECT_EQ(unknownRef.status, 404);
    EXPECT_NE(unknownRef.error().Error.find("\"R1/2\""), std::string::npos) << unknownRef.body;

    // A new revision from a CSV table replaces the BOM.
    auto csv = upload(r, api, {{"bom.csv", "Designator,Value,Footprint\n\"R1, R2\",4k7,R_0603\n"}});
    api::createRevisionRequest rev;
    rev.Files = csv;
    auto revReply = api.post(fmt::format("/v1/projects/{}/revisions", c.ProjectID), json::encode(rev));
    ASSERT_EQ(revReply.status, 201) << revReply.body;
    auto second = api.decode<api::createProjectResponse>(revReply);
    EXPECT_EQ(second.ProjectID, c.ProjectID);
    auto bom2 = api.decode<api::bomResponse>(api.get(fmt::format("/v1/projects/{}/bom", c.ProjectID)));
    ASSERT_EQ(bom2.BomLines->size(), 1u);
    EXPECT_EQ(bom2.BomLines->at(0).ResolvedPartMpn, "RC0603FR-074K7L");
    auto revs2 = api.decode<api::revisionsResponse>(api.get(fmt::format("/v1/projects/{}/revisions", c.ProjectID)));
    ASSERT_EQ(revs2.Revisions->size(), 2u);
    EXPECT_EQ(revs2.Revisions->at(1).Number, 2);
    EXPECT_EQ(revs2.Revisions->at(1).EdaTool, "CSV");
}

TEST(DevserverServer, RefusesDuplicateNamesPerWorkspace) {
    Running r;
    Api api(r, r.token());
    auto files = upload(r, api, {{"bom.csv", "Reference,Value\nR1,1k\n"}}, "my-team");
    auto dup = api.post("/v1/projects", createBody("sensor-node", "my-team", files));
    EXPECT_EQ(dup.status, 409);
    EXPECT_EQ(dup.error().Code, "ProjectAlreadyExists");
    // The same name in another workspace is free.
    EXPECT_EQ(api.post("/v1/projects", createBody("sensor-node", "acme-electronics", files)).status, 201);
    EXPECT_EQ(api.post("/v1/projects", createBody("sensor-node", "acme-electronics", files)).status, 409);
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

TEST(DevserverServer, StorageUploadsCheckSignatureExpiryAndContentType) {
    Running r([](Config& c) { c.maxBodyBytes = 1024; });
    Api api(r, r.token());
    api::uploadUrlsRequest req;
    req.Files = {{"../../evil name.csv", 3}};
    auto slots = api.decode<api::uploadUrlsResponse>(api.post("/v1/projects/upload-urls", json::encode(req)));
    ASSERT_EQ(slots.Uploads.size(), 1u);
    const auto& slot = slots.Uploads[0];
    EXPECT_EQ(slot.Filename, "evil name.csv");
    EXPECT_TRUE(validObjectKey(slot.ObjectKey)) << slot.ObjectKey;
    EXPECT_TRUE(slot.ObjectKey.ends_with("/evil_name.csv")) << slot.ObjectKey;
    EXPECT_EQ(slot.ValidTill, "2024-06-01T13:00:00Z");
    const std::string url = slot.UploadURL;
    ASSERT_TRUE(url.starts_with(r.server->baseURL() + "/storage/" + slot.ObjectKey + "?expires=")) << url;

    const int64_t nowSec = kStartMs / 1000;
    auto signedURL = [&](int64_t expires) {
        return fmt::format("{}/storage/{}?expires={}&sig={}", r.server->baseURL(), slot.ObjectKey, expires,
                           r.server->urlSigner().Sign("PUT", slot.ObjectKey, expires, kUploadContentType));
    };
    std::string tampered = url;
    tampered.back() = tampered.back() == '0' ? '1' : '0';
    struct Case {
        const char* name;
        std::string url;
        std::string contentType;
        std::string body;
        int status;
        const char* code;
    };
    const Case cases[] = {
        {"bad signature", tampered, "application/octet-stream", "abc", 403, "SignatureDoesNotMatch"},
        {"expired", signedURL(nowSec - 1), "application/octet-stream", "abc", 403, "AccessDenied"},
        {"wrong content type", url, "text/plain", "abc", 403, "SignatureDoesNotMatch"},
        {"no signature", r.server->baseURL() + "/storage/" + slot.ObjectKey, "application/octet-stream", "abc", 403, "AccessDenied"},
        {"too large", url, "application/octet-stream", std::string(1025, 'x'), 413, "EntityTooLarge"},
        {"accepted", url, "application/octet-stream", "abc", 200, ""},
    };
    for (const auto& c : cases) {
        auto reply = putRaw(r, c.url, c.body, c.contentType);
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
        if (*c.code) {
            EXPECT_NE(reply.body.find(fmt::format("<Code>{}</Code>", c.code)), std::string::npos) << c.name << ": " << reply.body;
        }
    }
    auto stored = r.server->objects().Get(slot.ObjectKey);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(**stored, "abc");

    // A refused upload's body is read away: the same connection carries the
    // next request.
    auto same = r.client();
    const std::string path = url.substr(r.server->baseURL().size());
    auto refused = same.Put((path.substr(0, path.size() - 1) + (path.back() == '0' ? "1" : "0")).c_str(), "xyz", "application/octet-stream");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    auto next = same.Put(path.c_str(), "xyz", "application/octet-stream");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200) << next->body;
    EXPECT_EQ(**r.server->objects().Get(slot.ObjectKey), "xyz");

    // Storage is write-only and the key must stay inside the store.
    auto cli = r.client();
    auto get = cli.Get(("/storage/" + slot.ObjectKey).c_str());
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 405);
    auto escape = cli.Put("/storage/..%2Fstate.json?expires=1&sig=00", "x", "application/octet-stream");
    ASSERT_TRUE(escape);
    EXPECT_EQ(escape->status, 400);
}

TEST(DevserverServer, LargeUploadsAreStoredWhole) {
    testsupport::TempDir dir;
    Running r([&](Config& c) { c.dataDir = dir.path(); });
    Api api(r, r.token());
    std::string big(8 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
    auto files = upload(r, api, {{"big.kicad_pcb", big}});
    ASSERT_EQ(files.size(), 1u);
    auto stored = r.server->objects().Get(files[0].ObjectKey);
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(**stored == big);
}

TEST(DevserverServer, ImportMovesThroughQueuedAndProcessing) {
    Running r([](Config& c) { c.importSeconds = 3; });
    Api api(r, r.token());
    auto files = upload(r, api, kicadProject());
    auto c = api.decode<api::createProjectResponse>(api.post("/v1/projects", createBody("slow", "my-team", files)));
    auto bad = upload(r, api, {{"board.kicad_pro", "{}"}});
    auto f = api.decode<api::createProjectResponse>(api.post("/v1/projects", createBody("pro-only", "my-team", bad)));

    auto state = [&](int64_t id) { return api.decode<api::projectStatusResponse>(api.get(fmt::format("/v1/projects/{}/status", id))); };
    auto bomSize = [&](int64_t id) { return api.decode<api::bomResponse>(api.get(fmt::format("/v1/projects/{}/bom", id))).BomLines->size(); };
    auto revision = [&](int64_t id) {
        return api.decode<api::revisionsResponse>(api.get(fmt::format("/v1/projects/{}/revisions", id))).Revisions->at(0);
    };

    EXPECT_EQ(state(c.ProjectID).Status, "queued");
    EXPECT_FALSE(revision(c.ProjectID).ImportedAt.has_value());
    EXPECT_FALSE(revision(c.ProjectID).EdaTool.has_value());
    EXPECT_EQ(bomSize(c.ProjectID), 0u);

    r.now += 1500;
    EXPECT_EQ(state(c.ProjectID).Status, "processing");
    EXPECT_EQ(state(f.ProjectID).Status, "processing");
    EXPECT_EQ(bomSize(c.ProjectID), 0u);

    r.now += 1500;
    EXPECT_EQ(state(c.ProjectID).Status, "complete");
    EXPECT_EQ(revision(c.ProjectID).ImportedAt, "2024-06-01T12:00:03Z");
    EXPECT_EQ(bomSize(c.ProjectID), 13u);

    auto failed = state(f.ProjectID);
    EXPECT_EQ(failed.Status, "failed");
    EXPECT_EQ(failed.Message, "no schematic, board or BOM file could be read (board.kicad_pro: KiCad file, not read)");
    auto rev = revision(f.ProjectID);
    EXPECT_EQ(rev.EdaTool, "KiCad");
    EXPECT_EQ(rev.EdaError, failed.Message);
    EXPECT_EQ(bomSize(f.ProjectID), 0u);
}

TEST(DevserverServer, LoginRedirectsOnlyToLoopbackAddresses) {
    Running r([](Config& c) { c.autoApprove = true; });
    auto cli = r.client();
    struct Case {
        std::string uri;
        std::string location;  // empty: refused with 400
    };
    const Case cases[] = {
        {"http://localhost:4567/cb", "http://localhost:4567/cb?token="},
        {"http://127.0.0.1:1/cb", "http://127.0.0.1:1/cb?token="},
        {"HTTP://LocalHost:65535/cb?state=x", "HTTP://LocalHost:65535/cb?state=x&token="},
        {"https://localhost:4567/cb", ""},
        {"http://localhost.evil.com:4567/cb", ""},
        {"http://evil.com/http://localhost:4567/cb", ""},
        {"http://localhost:4567@evil.com/cb", ""},
        {"http://user@localhost:4567/cb", ""},
        {"http://localhost:4567\\@evil.com/cb", ""},
        {"http://localhost/cb", ""},
        {"http://localhost:0/cb", ""},
        {"http://localhost:65536/cb", ""},
        {"http://localhost:45a7/cb", ""},
        {"http://localhost:4567", ""},
        {"http://localhost:4567?x=1", ""},
        {"http://localhost:4567/cb#frag", ""},
        {"http://127.0.0.2:4567/cb", ""},
        {"http://[::1]:4567/cb", ""},
        {"http://localhost:4567/c b", ""},
        {"//localhost:4567/cb", ""},
        {"", ""},
    };
    TokenSigner signer(kSecret);
    for (const auto& c : cases) {
        auto res = cli.Get(("/platform/v1/auth/cli?redirect_uri=" + formEncode(c.uri)).c_str());
        ASSERT_TRUE(res) << c.uri;
        if (c.location.empty()) {
            EXPECT_EQ(res->status, 400) << c.uri;
            EXPECT_FALSE(res->has_header("Location")) << c.uri;
            continue;
        }
        ASSERT_EQ(res->status, 302) << c.uri << ": " << res->body;
        std::string loc = res->get_header_value("Location");
        ASSERT_TRUE(loc.starts_with(c.location)) << loc;
        auto claims = signer.Verify(loc.substr(c.location.size()), kStartMs / 1000);
        ASSERT_TRUE(claims.has_value()) << claims.error().text();
        EXPECT_EQ(claims->Sub, "101");
    }
    // No redirect_uri at all.
    auto none = cli.Get("/platform/v1/auth/cli");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 400);
}

TEST(DevserverServer, LoginPageAsksBeforeIssuingAToken) {
    Running r;
    auto cli = r.client();
    const std::string uri = "http://localhost:4567/cb";
    auto page = cli.Get(("/platform/v1/auth/cli?redirect_uri=" + formEncode(uri)).c_str());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_TRUE(page->get_header_value("Content-Type").starts_with("text/html"));
    EXPECT_NE(page->body.find("Ada Lovelace"), std::string::npos);
    EXPECT_NE(page->body.find(R"(action="/platform/v1/auth/cli/approve")"), std::string::npos);
    EXPECT_NE(page->body.find(R"(name="redirect_uri" value="http://localhost:4567/cb")"), std::string::npos);
    EXPECT_EQ(page->body.find("token="), std::string::npos);

    auto approved = cli.Post("/platform/v1/auth/cli/approve", "redirect_uri=" + formEncode(uri), "application/x-www-form-urlencoded");
    ASSERT_TRUE(approved);
    ASSERT_EQ(approved->status, 302);
    std::string loc = approved->get_header_value("Location");
    ASSERT_TRUE(loc.starts_with(uri + "?token="));
    EXPECT_TRUE(TokenSigner(kSecret).Verify(loc.substr(uri.size() + 7), kStartMs / 1000).has_value());

    auto refused = cli.Post("/platform/v1/auth/cli/approve", "redirect_uri=" + formEncode("http://evil.com:80/cb"),
                            "application/x-www-form-urlencoded");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_FALSE(refused->has_header("Location"));

    // Deny sends the browser back to the client without a token.
    EXPECT_NE(page->body.find(R"(formaction="/platform/v1/auth/cli/deny">Deny</button>)"), std::string::npos) << page->body;
    auto denied = cli.Post("/platform/v1/auth/cli/deny", "redirect_uri=" + formEncode(uri + "?state=x"),
                           "application/x-www-form-urlencoded");
    ASSERT_TRUE(denied);
    EXPECT_EQ(denied->status, 302);
    EXPECT_EQ(denied->get_header_value("Location"), uri + "?state=x");
    auto deniedElsewhere = cli.Post("/platform/v1/auth/cli/deny", "redirect_uri=" + formEncode("http://evil.com:80/cb"),
                                    "application/x-www-form-urlencoded");
    ASSERT_TRUE(deniedElsewhere);
    EXPECT_EQ(deniedElsewhere->status, 400);
    EXPECT_FALSE(deniedElsewhere->has_header("Location"));
}

TEST(DevserverServer, DenyingTheLoginEndsTheClientsLoginAtOnce) {
    // The built client logs in through an opener that presses Deny on the
    // login page; the command fails with its no-token error long before its
    // two-minute time-out.
    Running r;
    testsupport::TempDir home;
    home.write("bin/xdg-open", R"(#!/bin/sh
base="${1%%/platform/*}"
uri="${1#*redirect_uri=}"
exec curl -s -L -o /dev/null --data-urlencode "redirect_uri=$uri" "$base/platform/v1/auth/cli/deny"
)");
    std::filesystem::permissions(home.file("bin/xdg-open"), std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    testsupport::ExeOptions opts;
    opts.env = {{"HOME", home.path()},
                {"XDG_CONFIG_HOME", home.file("config")},
                {"PATH", home.file("bin") + ":" + (path ? path : "/usr/bin:/bin")}};
    opts.timeout = std::chrono::seconds(60);
    auto started = std::chrono::steady_clock::now();
    auto login = testsupport::runExe({"auth", "login", "--api-url", r.server->baseURL(), "--login-url", r.server->baseURL()}, opts);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(login.exitCode, 1);
    EXPECT_NE(login.err.find("Error: callback received without token\n"), std::string::npos) << login.err;
    EXPECT_FALSE(std::filesystem::exists(home.file("config/trellisfab/credentials.json")));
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

TEST(DevserverServer, OrdersAndIssuesPerWorkspace) {
    Running r;
    Api api(r, r.token());
    auto orders = api.decode<api::ordersResponse>(api.get("/platform/v1/orders?workspace=acme-electronics"));
    std::vector<int64_t> ids;
    for (const auto& o : *orders.Orders) ids.push_back(o.ID);
    EXPECT_EQ(ids, (std::vector<int64_t>{8001, 8002}));
    auto order = api.decode<api::orderResponse>(api.get("/platform/v1/orders/+8001"));
    EXPECT_EQ(order.ID, 8001);
    EXPECT_EQ(order.ShippingService, "UPS");
    EXPECT_EQ(api.get("/platform/v1/orders/26445").status, 200);

    struct Refused {
        std::string path;
        int status;
    };
    for (const auto& c : std::vector<Refused>{{"/platform/v1/orders?workspace=", 400},
                                              {"/platform/v1/orders", 400},
                                              {"/platform/v1/orders?workspace=other-lab", 404},
                                              {"/platform/v1/orders/7001", 404},
                                              {"/platform/v1/orders/80x1", 400},
                                              {"/v1/issues", 400},
                                              {"/v1/issues?workspace=acme-electronics&order=80x1", 400},
                                              {"/v1/issues?workspace=other-lab", 404}}) {
        EXPECT_EQ(api.get(c.path).status, c.status) << c.path;
    }

    auto issueIds = [&](const std::string& query) {
        auto reply = api.get("/v1/issues?" + query);
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.body.front(), '[');
        std::vector<int64_t> out;
        for (const auto& i : api.decode<std::vector<api::issueResponse>>(reply)) out.push_back(i.ID);
        return out;
    };
    EXPECT_EQ(issueIds("workspace=acme-electronics"), (std::vector<int64_t>{601, 602, 603}));
    EXPECT_EQ(issueIds("order=8001&status=open&workspace=acme-electronics"), (std::vector<int64_t>{601}));
    EXPECT_EQ(issueIds("order=08001&status=open&status=closed&workspace=acme-electronics"), (std::vector<int64_t>{601, 602}));
    EXPECT_EQ(issueIds("status=closed&workspace=my-team"), (std::vector<int64_t>{502}));

    auto created = api.post("/v1/orders/+8001/issues", R"({"title":" Wrong footprint on C12","comment":"C12 is 0603"})");
    ASSERT_EQ(created.status, 201) << created.body;
    auto issue = api.decode<api::issueResponse>(created);
    EXPECT_EQ(issue.OrderID, 8001);
    EXPECT_EQ(issue.ProjectID, 2001);
    EXPECT_EQ(issue.Title, " Wrong footprint on C12");
    EXPECT_EQ(issue.Status, "open");
    EXPECT_EQ(issue.CreatedBy.ID, 101);
    EXPECT_EQ(issue.CreatedBy.Email, "ada@example.com");
    EXPECT_EQ(issue.CreatedAt, "2024-06-01T12:00:00Z");
    EXPECT_EQ(issueIds("order=8001&status=open&workspace=acme-electronics"), (std::vector<int64_t>{601, issue.ID}));

    auto blank = api.post("/v1/orders/8001/issues", R"({"title":" \t "})");
    EXPECT_EQ(blank.status, 422);
    EXPECT_EQ(blank.error().Code, "ValidationError");
    EXPECT_EQ(api.post("/v1/orders/7001/issues", R"({"title":"x"})").status, 404);
    EXPECT_EQ(api.post("/v1/orders/x/issues", R"({"title":"x"})").status, 400);
}

TEST(DevserverServer, SearchesTheCatalogue) {
    Running r;
    Api api(r, r.token());
    auto res = api.decode<api::partSearchResponse>(api.get("/v1/parts?q=lm358dr"));
    EXPECT_EQ(res.Query, "lm358dr");
    ASSERT_EQ(res.ExactMatches->size(), 1u);
    EXPECT_EQ(res.ExactMatches->at(0).MPN, "LM358DR");
    auto words = api.decode<api::partSearchResponse>(api.get("/v1/parts?q=100nF+0402"));
    EXPECT_EQ(words.Query, "100nF 0402");
    EXPECT_FALSE(words.InexactMatches->empty());
    auto none = api.get("/v1/parts?q=");
    EXPECT_EQ(none.body, "{\"query\":\"\",\"exactMatches\":[],\"inexactMatches\":[]}\n");
}

TEST(DevserverServer, ServesTheReleaseAndItsChecksum) {
    testsupport::TempDir dir;
    const std::string binary = std::string("\x7f" "ELF fake build\n", 16) + std::string(100000, 'x');
    dir.write("trellisfab", binary);
    Running r([&](Config& c) { c.releaseDir = dir.path(); });
    auto cli = r.client();
    auto sums = cli.Get("/releases/latest/SHA256SUMS");
    ASSERT_TRUE(sums);
    EXPECT_EQ(sums->status, 200);
    EXPECT_EQ(sums->body, sha256Hex(binary) + "  trellisfab-linux-amd64\n");
    auto exe = cli.Get("/releases/latest/linux/amd64/trellisfab");
    ASSERT_TRUE(exe);
    EXPECT_EQ(exe->status, 200);
    EXPECT_TRUE(exe->body == binary);
    auto other = cli.Get("/releases/latest/darwin/arm64/trellisfab");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 404);

    Running without;
    auto missing = without.client().Get("/releases/latest/SHA256SUMS");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);

    testsupport::TempDir empty;
    Config c;
    c.tokenSecret = kSecret;
    c.port = 0;
    c.seedPath = sourcePath("devserver/fixtures/seed.json");
    c.releaseDir = empty.path();
    auto refused = Server::Open(c);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().text().find("no executable"), std::string::npos) << refused.error().text();
}

TEST(DevserverServer, ServesAnExecutableAsTheReleaseAndFollowsItsRebuilds) {
    // A copy of the built client, so that the test can "rebuild" it.
    testsupport::TempDir dir;
    const std::string built = readFile(TRELLISFAB_EXE);
    ASSERT_GT(built.size(), 1000u);
    dir.write("bin/trellisfab", built);
    Running r([&](Config& c) { c.releaseExe = dir.file("bin/trellisfab"); });
    ASSERT_NE(r.server->release(), nullptr);
    EXPECT_EQ(r.server->release()->path(), dir.file("bin/trellisfab"));
    auto cli = r.client();
    auto get = [&](const std::string& path) {
        auto res = cli.Get(path.c_str());
        EXPECT_TRUE(res) << path;
        return res ? Reply{res->status, res->body, res->headers} : Reply{};
    };
    // What an update fetches below the release base URL: the executable by
    // platform, and the checksum list whose line for trellisfab-linux-amd64
    // starts with the lowercase digest of exactly those bytes. The
    // executable is also there under its checksum name.
    auto expectServed = [&](const std::string& bytes) {
        auto sums = get("/releases/latest/SHA256SUMS");
        EXPECT_EQ(sums.status, 200);
        EXPECT_EQ(sums.body, sha256Hex(bytes) + "  trellisfab-linux-amd64\n");
        for (const char* path : {"/releases/latest/linux/amd64/trellisfab", "/releases/latest/trellisfab-linux-amd64"}) {
            auto exe = get(path);
            EXPECT_EQ(exe.status, 200) << path;
            EXPECT_EQ(exe.header("Content-Length"), std::to_string(bytes.size())) << path;
            EXPECT_TRUE(exe.body == bytes) << path;
        }
    };
    expectServed(built);
    dir.write("bin/trellisfab", built + "rebuilt");
    expectServed(built + "rebuilt");

    // A release that went missing is an error, not the last copy.
    std::filesystem::remove(dir.file("bin/trellisfab"));
    EXPECT_EQ(get("/releases/latest/SHA256SUMS").status, 500);
    EXPECT_EQ(get("/releases/latest/linux/amd64/trellisfab").status, 500);

    Config c;
    c.tokenSecret = kSecret;
    c.port = 0;
    c.releaseExe = dir.file("bin/trellisfab");
    auto refused = Server::Open(c);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().text().starts_with("loading release: ")) << refused.error().text();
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
