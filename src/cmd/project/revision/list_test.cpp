// `project revision list` and the import state it derives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/project/revision/revision.h"
#include "cmd/project/lookup.h"
#include "support/command_fixture.h"

namespace {

using namespace commandtest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
// Calls the two helpers directly, without a server, so that each mix of present, empty and absent
// fields can be tried.
TEST(RevisionState, DerivedFromErrorThenImportTime) {
    struct Case {
        std::optional<std::string> importedAt, edaTool, edaError;
        const char* state;
        const char* tool;
    };
    // The second row has both an import time and an error and must read "failed". The last two
    // have neither a time nor a non-empty error, so they stay "importing" whether or not a tool is
    // known.
    const Case cases[] = {
        {"2024-05-01T00:00:00Z", "kicad", std::nullopt, "complete", "kicad"},
        {"2024-05-01T00:00:00Z", "altium", "bad outline", "failed", "altium"},
        {std::nullopt, std::nullopt, "bad outline", "failed", "-"},
        {"", "", "", "complete", ""},  // present though empty
        {std::nullopt, std::nullopt, "", "importing", "-"},
        {std::nullopt, "eagle", std::nullopt, "importing", "eagle"},
    };
    for (const auto& k : cases) {
        api::revisionResponse r;
        r.ImportedAt = k.importedAt;
        r.EdaTool = k.edaTool;
        r.EdaError = k.edaError;
        EXPECT_EQ(cmd::project::revision::revisionImportState(r), k.state);
        EXPECT_EQ(cmd::project::revision::revisionToolText(r), k.tool);
    }
}

// ---------------------------------------------------------------- list

TEST_F(CommandTest, RevisionListTable) {
    srv.on("GET", "/v1/projects?workspace=my-team", ok(R"({"projects":[{"id":42,"name":"my-board"}]})"));
    srv.on("GET", "/v1/projects/42/revisions",
           ok(R"({"revisions":[)"
              R"({"id":901,"number":1,"createdAt":"2024-05-01T13:45:00Z","importedAt":"2024-05-01T13:46:00Z","edaTool":"kicad","edaError":null},)"
              R"({"id":902,"number":2,"createdAt":"2024-05-02T10:00:00+02:00","importedAt":"x","edaTool":"altium","edaError":"bad file"},)"
              R"({"id":903,"number":3,"createdAt":"soon","importedAt":null,"edaTool":null,"edaError":""},)"
              R"({"id":123456789,"number":1234567,"createdAt":"not a time, and longer than 20","importedAt":"","edaTool":""}]})"));
    auto r = run({"project", "revision", "list", "my-board", "--workspace", "my-team"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "ID       Rev    Created              Status     EDA Tool\n"
              "901      1      2024-05-01 13:45:00 UTC complete   kicad\n"
              "902      2      2024-05-02 08:00:00 UTC failed     altium\n"
              "903      3      soon                 importing  -\n"
              "123456789 1234567 not a time, and longer than 20 complete   \n");
    EXPECT_EQ(r.err, "");
}

TEST_F(CommandTest, RevisionListFailures) {
    srv.on("GET", "/v1/projects/42/revisions", status(500, "oops"));
    auto failed = run({"project", "revision", "list", "42"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_THAT(failed.err, StartsWith("Error: API request returned a non-success response.\n"));  // no usage text

    srv.on("GET", "/v1/projects", ok(R"({"projects":[]})"));
    auto missing = run({"project", "revision", "list", "nope"});
    EXPECT_EQ(missing.err, "Error: project \"nope\" not found\n");

    logOut();
    auto loggedOut = run({"project", "revision", "list", "42"});
    EXPECT_EQ(loggedOut.exitCode, 1);
    EXPECT_THAT(loggedOut.err, StartsWith("Usage:"));
}

TEST_F(CommandTest, RevisionListNegativeId) {
    srv.on("GET", "/v1/projects/-3/revisions", ok(R"({"revisions":[]})"));
    auto r = direct({"project", "revision", "list"}, {"-3"});
    EXPECT_TRUE(r.status) << r.status.error().text();
    EXPECT_EQ(r.out, "No revisions found.\n");
    EXPECT_THAT(targets(), ElementsAre("GET /v1/projects/-3/revisions"));
}

}  // namespace
