// The development platform end to end, in-process: workspaces, projects, their revisions and import status.
#include "server.h"

#include <map>
#include <utility>

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/devserver_fixture.h"

namespace devserver {
namespace {

using namespace testsupport::platform;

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

// A listing is encoded once and kept: every change that shows in it (a new
// project, a new revision, a BOM edit, which updates the project) must show
// in the next one, and one user's listing of all their workspaces is never
// another's.
TEST(DevserverServer, KeptListingsFollowEveryChangeAndEveryUser) {
    Running r;
    Api ada(r, r.token(101)), grace(r, r.token(102)), margaret(r, r.token(103));
    // id -> latest revision number (0: none) and update time
    using Listing = std::map<int64_t, std::pair<int64_t, std::string>>;
    auto listing = [](Api& api, const std::string& path) {
        Listing out;
        for (const auto& p : api.decode<api::projectsResponse>(api.get(path)).Projects.value_or(std::vector<api::projectResponse>{}))
            out[p.ID] = {p.LatestRevisionNumber.value_or(0), p.UpdatedAt.str()};
        return out;
    };
    auto ids = [](const Listing& l) {
        std::vector<int64_t> out;
        for (const auto& [id, _] : l) out.push_back(id);
        return out;
    };
    const std::string team = "/v1/projects?workspace=my-team";
    const Listing before = listing(ada, team);
    EXPECT_EQ(ids(listing(ada, "/v1/projects")), (std::vector<int64_t>{42, 43, 44, 2001}));
    EXPECT_EQ(ids(listing(grace, "/v1/projects")), (std::vector<int64_t>{2001, 3001}));
    EXPECT_EQ(listing(margaret, team), before);
    EXPECT_EQ(grace.get(team).status, 404);
    const Listing acme = listing(ada, "/v1/projects?workspace=acme-electronics");

    auto files = upload(r, ada, {{"bom.csv", "Reference,Value,Footprint\nR1,1k,R_0603\n"}}, "my-team");
    auto created = ada.decode<api::createProjectResponse>(ada.post("/v1/projects", createBody("fresh", "my-team", files)));
    Listing expected = before;
    expected[created.ProjectID] = {1, "2024-06-01T12:00:00Z"};
    EXPECT_EQ(listing(margaret, team), expected);
    EXPECT_EQ(ids(listing(ada, "/v1/projects")), (std::vector<int64_t>{42, 43, 44, 2001, created.ProjectID}));
    EXPECT_EQ(listing(ada, "/v1/projects?workspace=acme-electronics"), acme);

    r.now += 60'000;
    api::createRevisionRequest rev;
    rev.Files = upload(r, ada, {{"bom.csv", "Reference,Value\nR1,1k\n"}});
    ASSERT_EQ(ada.post("/v1/projects/44/revisions", json::encode(rev)).status, 201);
    expected[44] = {1, "2024-06-01T12:01:00Z"};
    EXPECT_EQ(listing(ada, team), expected);

    r.now += 60'000;
    auto bom = ada.decode<api::bomResponse>(ada.get(fmt::format("/v1/projects/{}/bom", created.ProjectID)));
    ASSERT_EQ(bom.BomLines->size(), 1u);
    const Part* part = r.server->catalogue().byMpn("RC0603FR-074K7L");
    ASSERT_NE(part, nullptr);
    auto set = ada.put(fmt::format("/v1/bom/{}/part", bom.BomLines->at(0).ID), fmt::format(R"({{"partId":{}}})", part->id));
    ASSERT_EQ(set.status, 200) << set.body;
    expected[created.ProjectID].second = "2024-06-01T12:02:00Z";
    EXPECT_EQ(listing(margaret, team), expected);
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

}  // namespace
}  // namespace devserver
