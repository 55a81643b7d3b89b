// `project list`: the table, the empty listing, JSON, and failures.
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

TEST_F(CommandTest, ListPrintsTableInServerOrder) {
    srv.on("GET", "/v1/projects?workspace=my-team",
           ok(R"({"projects":[{"id":42,"name":"my-board","latestRevisionNumber":3},)"
              R"({"id":123456789,"name":"wide id","latestRevisionNumber":12345},)"
              R"({"id":7,"name":"fresh","latestRevisionNumber":null}]})"));
    auto r = run({"project", "list", "--workspace", "my-team"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "ID       Rev  Name\n"
              "42       3    my-board\n"
              "123456789 12345 wide id\n"
              "7        -    fresh\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(CommandTest, ListFailureShowsUsageAndAPIReport) {
    srv.on("GET", "/v1/projects?workspace=t", status(403, "forbidden"));
    auto r = run({"project", "list", "-w", "t"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith("Usage:"));
    EXPECT_THAT(r.err, HasSubstr("\nError: API request returned a non-success response.\nType: API_RESPONSE_ERROR\n"
                                 "Request: GET " + srv.url() + "/v1/projects?workspace=t\nStatus: 403 Forbidden\n"
                                 "Response: forbidden\n"));
}

// ---------------------------------------------------------------- project show

}  // namespace
