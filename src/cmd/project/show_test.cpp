// `project show`: details, import state, JSON, and where the usage text stops.
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/errors.h"
#include "cmd/project/import.h"
#include "cmd/project/lookup.h"
#include "support/command_fixture.h"

namespace {

using namespace commandtest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

TEST_F(CommandTest, ShowWritesDetailsAndImportState) {
    srv.on("GET", "/v1/projects?workspace=my-team", ok(kListing));
    srv.on("GET", "/v1/projects/42",
           ok(R"({"id":42,"name":"my-board","description":"Main board","createdAt":"2024-05-01T13:45:00.987Z",)"
              R"("updatedAt":"2024-05-02T15:45:00+02:00","latestRevisionId":900,"latestRevisionNumber":3})"));
    srv.on("GET", "/v1/projects/42/status", ok(R"({"projectId":42,"status":"processing","message":"parsing nets"})"));

    auto r = run({"project", "show", "my-board", "-w", "my-team"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "Project:  my-board\n"
              "ID:       42\n"
              "Desc:     Main board\n"
              "Created:  2024-05-01 13:45:00 UTC\n"
              "Updated:  2024-05-02 13:45:00 UTC\n"
              "\nRevision: 3\n"
              "Import:   processing\n"
              "Message:  parsing nets\n");
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(targets(), ElementsAre("GET /v1/projects?workspace=my-team", "GET /v1/projects/42",
                                       "GET /v1/projects/42/status"));
}

TEST_F(CommandTest, ShowWithoutDescriptionOrMessage) {
    srv.on("GET", "/v1/projects/42", ok(kBoardJSON));
    srv.on("GET", "/v1/projects/42/status", ok(R"({"projectId":42,"status":"complete","message":""})"));
    auto r = run({"project", "show", "42"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "Project:  my-board\nID:       42\nCreated:  2024-05-01 13:45:00 UTC\n"
              "Updated:  2024-05-02 13:45:00 UTC\n\nRevision: 3\nImport:   complete\n");
}

TEST_F(CommandTest, ShowIgnoresFailedStatusCall) {
    srv.on("GET", "/v1/projects/42", ok(kBoardJSON));
    srv.on("GET", "/v1/projects/42/status", status(404, R"({"error":"no status"})"));
    auto r = run({"project", "show", "0042"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, testing::EndsWith("Updated:  2024-05-02 13:45:00 UTC\n\nRevision: 3\n"));
    EXPECT_EQ(r.err, "");
}

TEST_F(CommandTest, ShowProjectWithoutRevision) {
    srv.on("GET", "/v1/projects/9",
           ok(R"({"id":9,"name":"empty","createdAt":"yesterday","updatedAt":"","latestRevisionNumber":null})"));
    auto r = run({"project", "show", "9"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "Project:  empty\nID:       9\nCreated:  yesterday\nUpdated:  \n"
              "\nRevision: none (upload may have failed)\n"
              "\nTo upload files to this project:\n\n"
              "  trellisfab project revision create 9 <path>\n\n");
    EXPECT_THAT(targets(), ElementsAre("GET /v1/projects/9"));  // no status call
}

TEST_F(CommandTest, ShowJSONMakesNoStatusCall) {
    srv.on("GET", "/v1/projects/42", ok(kBoardJSON));
    auto r = run({"project", "show", "42", "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\n  \"id\": 42,\n  \"name\": \"my-board\",\n  \"description\": \"\",\n"
              "  \"createdAt\": \"2024-05-01T13:45:00.987Z\",\n  \"updatedAt\": \"2024-05-02T15:45:00+02:00\",\n"
              "  \"latestRevisionId\": 900,\n  \"latestRevisionNumber\": 3\n}\n");
    EXPECT_THAT(targets(), ElementsAre("GET /v1/projects/42"));
}

TEST_F(CommandTest, ShowUsageTextOnlyBeforeTheClientExists) {
    srv.on("GET", "/v1/projects", ok(kListing));
    auto notFound = run({"project", "show", "nope"});
    EXPECT_EQ(notFound.exitCode, 1);
    EXPECT_EQ(notFound.err, "Error: project \"nope\" not found\n");

    logOut();
    auto loggedOut = run({"project", "show", "42"});
    EXPECT_EQ(loggedOut.exitCode, 1);
    EXPECT_THAT(loggedOut.err, StartsWith("Usage:"));
    EXPECT_THAT(loggedOut.err, HasSubstr("Error: not logged in"));
}

TEST_F(CommandTest, NegativeIdGoesIntoThePath) {
    srv.on("GET", "/v1/projects/-3", status(404, R"({"error":"project not found","code":"NotFound"})"));
    auto r = direct({"project", "show"}, {"-3"});
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().text(), "API error 404: project not found (NotFound)");
    EXPECT_FALSE(r.usageOnFailure);
    EXPECT_THAT(targets(), ElementsAre("GET /v1/projects/-3"));
}

}  // namespace
