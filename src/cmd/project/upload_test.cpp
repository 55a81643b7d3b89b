// The upload session: the upload-URL request, slot matching, headers,
// retries with their pauses, and the failure paths.
#include "cmd/project/upload.h"

#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client/errors.h"
#include "support/project_fixture.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using projecttest::status;
using testsupport::Reply;
using testsupport::ScriptedServer;

class UploadFiles : public ::testing::Test {
protected:
    ScriptedServer srv;
    std::ostringstream out, err;
    cmd::Env env{out, err};
    client::Client c = client::Client::New(srv.url(), "secret-token", false, err);
    testsupport::FakeClock clock;

    // Binary contents, NUL bytes included, so truncation would show.
    const std::vector<std::pair<std::string, std::string>> contents = {
        {"a.kicad_pcb", std::string("PCB\0\x01\xff-a", 8)},
        {"b.kicad_sch", "schematic b"},
        {"c.csv", "ref,qty\nR1,1\n"},
    };
    std::vector<cmd::fileEntry> files = firstFiles(3);

    // The first n local files.
    std::vector<cmd::fileEntry> firstFiles(size_t n) const {
        std::vector<cmd::fileEntry> f;
        for (size_t i = 0; i < n; ++i) f.push_back({contents[i].first, contents[i].second});
        return f;
    }

    void SetUp() override {
        clock.attach(env);
    }

    std::string slot(const std::string& filename, const std::string& path, const std::string& headers = "[]") {
        return R"({"filename":")" + filename + R"(","uploadUrl":")" + srv.url() + path + R"(","objectKey":"key/)" +
               filename + R"(","validTill":"2030-01-01T00:00:00Z","headers":)" + headers + "}";
    }
    std::string slots(const std::vector<std::string>& s) {
        std::string body = R"({"sessionId":"sess-1","uploads":[)";
        for (size_t i = 0; i < s.size(); ++i) body += (i ? "," : "") + s[i];
        return body + "]}";
    }
    std::vector<testsupport::RecordedRequest> puts() const {
        std::vector<testsupport::RecordedRequest> p;
        for (const auto& r : srv.requests())
            if (r.method == "PUT") p.push_back(r);
        return p;
    }
};

TEST_F(UploadFiles, RequestListsFilesAndWorkspaceAsGiven) {
    struct Case {
        std::optional<std::string> workspace;
        std::string body;
    };
    const std::string filesJSON =
        R"("files":[{"filename":"a.kicad_pcb","size":8},{"filename":"b.kicad_sch","size":11},{"filename":"c.csv","size":13}])";
    const Case cases[] = {
        {"my-team", R"({"workspace":"my-team",)" + filesJSON + "}"},
        {"", R"({"workspace":"",)" + filesJSON + "}"},  // present though empty
        {std::nullopt, "{" + filesJSON + "}"},          // left out
    };
    for (const auto& k : cases) {
        srv.on("POST", "/v1/projects/upload-urls", status(200, slots({})));
        auto r = cmd::project::uploadFiles(env, c, files, k.workspace);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_THAT(*r, IsEmpty());  // no slots: nothing uploaded, nothing returned
    }
    auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(reqs[i].body, cases[i].body);
        EXPECT_EQ(reqs[i].header("content-type"), "application/json");
        EXPECT_EQ(reqs[i].header("authorization"), "Bearer secret-token");
    }
    EXPECT_EQ(err.str(), "");
}

TEST_F(UploadFiles, SlotsAreMatchedByPositionAndCarryTheirHeaders) {
    // The server names the slots in another order than the request: the
    // first file's bytes still go to the first slot.
    srv.on("POST", "/v1/projects/upload-urls",
           status(200, slots({slot("c.csv", "/store/1?sig=x", R"([["Content-Type","application/octet-stream"],["X-Lonely"]])"),
                             slot("renamed.kicad_sch", "/store/2", R"([["x-amz-acl","private"],["X-Amz-Acl","ignored-later"],["a","b","c"]])"),
                             slot("a.kicad_pcb", "/store/3", "null")})));
    for (const char* p : {"/store/1?sig=x", "/store/2", "/store/3"}) srv.on("PUT", p, status(200, ""));

    auto r = cmd::project::uploadFiles(env, c, files, "ws");
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ((*r)[0].Filename, "c.csv");
    EXPECT_EQ((*r)[0].ObjectKey, "key/c.csv");
    EXPECT_EQ((*r)[1].Filename, "renamed.kicad_sch");
    EXPECT_EQ((*r)[2].ObjectKey, "key/a.kicad_pcb");

    auto p = puts();
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0].target, "/store/1?sig=x");
    EXPECT_EQ(p[0].body, files[0].data.view());
    EXPECT_EQ(p[1].body, files[1].data.view());
    EXPECT_EQ(p[2].body, files[2].data.view());
    for (const auto& put : p) EXPECT_FALSE(put.hasHeader("authorization")) << put.target;

    EXPECT_EQ(p[0].header("content-type"), "application/octet-stream");
    EXPECT_FALSE(p[0].hasHeader("x-lonely"));
    EXPECT_FALSE(p[1].hasHeader("content-type"));
    EXPECT_EQ(p[1].header("x-amz-acl"), "private");
    EXPECT_FALSE(p[1].hasHeader("a"));
    EXPECT_FALSE(p[2].hasHeader("content-type"));

    EXPECT_EQ(err.str(), "  uploaded c.csv\n  uploaded renamed.kicad_sch\n  uploaded a.kicad_pcb\n");
    EXPECT_THAT(clock.sleeps, IsEmpty());
}

TEST_F(UploadFiles, LaterPairOfTheSameNameReplacesEarlierOne) {
    srv.on("POST", "/v1/projects/upload-urls",
           status(200, slots({slot("a", "/s", R"([["X-Tag","first"],["X-Tag","second"]])")})));
    srv.on("PUT", "/s", status(200, ""));
    ASSERT_TRUE(cmd::project::uploadFiles(env, c, files, std::nullopt));
    ASSERT_EQ(puts().size(), 1u);
    EXPECT_EQ(puts()[0].header("x-tag"), "second");
}

TEST_F(UploadFiles, StorageFailingTwiceThenAccepting) {
    srv.on("POST", "/v1/projects/upload-urls", status(200, slots({slot("a.kicad_pcb", "/s/a"), slot("b.kicad_sch", "/s/b")})));
    srv.on("PUT", "/s/a", status(500, "try later"));
    srv.on("PUT", "/s/a", status(502, "bad gateway"));
    srv.on("PUT", "/s/a", status(201, ""));
    srv.on("PUT", "/s/b", status(204, ""));

    auto r = cmd::project::uploadFiles(env, c, firstFiles(2), std::nullopt);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->size(), 2u);
    EXPECT_EQ(err.str(),
              "  retrying a.kicad_pcb (attempt 2/3)...\n"
              "  retrying a.kicad_pcb (attempt 3/3)...\n"
              "  uploaded a.kicad_pcb\n"
              "  uploaded b.kicad_sch\n");
    EXPECT_THAT(clock.sleeps, ElementsAre(1s, 2s));
    auto p = puts();
    ASSERT_GE(p.size(), 4u);
    for (const auto& put : p)
        if (put.target == "/s/a") {
            EXPECT_EQ(put.body, files[0].data.view());
        }
    EXPECT_THAT(srv.unusedStubs(), IsEmpty());
}

TEST_F(UploadFiles, ThreeRefusalsEndTheSession) {
    srv.on("POST", "/v1/projects/upload-urls",
           status(200, slots({slot("a.kicad_pcb", "/s/a"), slot("b.kicad_sch", "/s/b"), slot("c.csv", "/s/c")})));
    srv.on("PUT", "/s/a", status(200, ""));
    srv.onSticky("PUT", "/s/b", status(403, "<Error>AccessDenied</Error>\n"));

    auto r = cmd::project::uploadFiles(env, c, files, "ws");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "uploading b.kicad_sch: upload error 403: <Error>AccessDenied</Error>");
    // A storage refusal is not an API error.
    EXPECT_EQ(r.error().find<client::APIResponseError>(), nullptr);
    EXPECT_EQ(err.str(),
              "  uploaded a.kicad_pcb\n"
              "  retrying b.kicad_sch (attempt 2/3)...\n"
              "  retrying b.kicad_sch (attempt 3/3)...\n");
    EXPECT_THAT(clock.sleeps, ElementsAre(1s, 2s));
    std::vector<std::string> putTargets;
    for (const auto& p : puts()) putTargets.push_back(p.target);
    EXPECT_THAT(putTargets, ElementsAre("/s/a", "/s/b", "/s/b", "/s/b"));  // c never attempted
}

TEST_F(UploadFiles, UnreachableOrMalformedStorageURLIsRetriedToo) {
    srv.on("POST", "/v1/projects/upload-urls",
           status(200, R"({"uploads":[{"filename":"a.kicad_pcb","uploadUrl":"http://127.0.0.1:1/x","objectKey":"k"}]})"));
    auto refused = cmd::project::uploadFiles(env, c, firstFiles(1), std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().text(), ::testing::StartsWith("uploading a.kicad_pcb: upload failed: "));
    EXPECT_THAT(clock.sleeps, ElementsAre(1s, 2s));

    clock.sleeps.clear();
    srv.on("POST", "/v1/projects/upload-urls",
           status(200, R"({"uploads":[{"filename":"a.kicad_pcb","uploadUrl":"","objectKey":"k"}]})"));
    auto malformed = cmd::project::uploadFiles(env, c, firstFiles(1), std::nullopt);
    ASSERT_FALSE(malformed);
    EXPECT_THAT(malformed.error().text(), ::testing::StartsWith("uploading a.kicad_pcb: "));
    EXPECT_THAT(clock.sleeps, ElementsAre(1s, 2s));
}

TEST_F(UploadFiles, FewerSlotsThanFilesUploadsOnlyTheListedOnes) {
    srv.on("POST", "/v1/projects/upload-urls", status(200, slots({slot("a.kicad_pcb", "/s/a")})));
    srv.on("PUT", "/s/a", status(200, ""));
    auto r = cmd::project::uploadFiles(env, c, files, "ws");
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(puts().size(), 1u);
    EXPECT_EQ(err.str(), "  uploaded a.kicad_pcb\n");
}

TEST_F(UploadFiles, MoreSlotsThanFilesIsRefusedBeforeAnyUpload) {
    srv.on("POST", "/v1/projects/upload-urls",
           status(200, slots({slot("a.kicad_pcb", "/s/a"), slot("b.kicad_sch", "/s/b"), slot("extra", "/s/x")})));
    auto r = cmd::project::uploadFiles(env, c, firstFiles(2), "ws");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "requesting upload URLs: server returned 3 upload slots for 2 files");
    EXPECT_THAT(puts(), IsEmpty());
    EXPECT_EQ(err.str(), "");
}

TEST_F(UploadFiles, FailedUploadURLRequestIsWrapped) {
    srv.on("POST", "/v1/projects/upload-urls", status(422, R"({"error":"file too large","code":"TooLarge"})"));
    srv.on("POST", "/v1/projects/upload-urls", status(200, "<html>"));
    auto refused = cmd::project::uploadFiles(env, c, files, "ws");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "requesting upload URLs: API error 422: file too large (TooLarge)");
    const auto* apiErr = refused.error().find<client::APIResponseError>();
    ASSERT_NE(apiErr, nullptr);
    EXPECT_EQ(apiErr->StatusCode, 422);

    auto undecodable = cmd::project::uploadFiles(env, c, files, "ws");
    ASSERT_FALSE(undecodable);
    EXPECT_THAT(undecodable.error().text(), ::testing::StartsWith("requesting upload URLs: decoding response: "));
    EXPECT_THAT(puts(), IsEmpty());
}

}  // namespace
