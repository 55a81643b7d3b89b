// What every listing command does with an empty answer, a missing or null
// list, and --json: one row per case. A new listing command joins the table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/project_fixture.h"

namespace {

using namespace projecttest;
using ::testing::IsEmpty;

struct ListingCase {
    std::vector<std::string> words;
    std::string target;  // the one GET the command makes
    std::string body;    // what the server answers
    std::string out;     // exactly what the command writes
};

const ListingCase kListingCases[] = {
    // project list
    {{"project", "list", "-w", ""}, "/v1/projects?workspace=", R"({"projects":[]})", "No projects found.\n"},
    {{"project", "list", "-w", "", "--json"}, "/v1/projects?workspace=", R"({"projects":[]})", "{\n  \"projects\": []\n}\n"},
    {{"project", "list", "-w", "", "--json"}, "/v1/projects?workspace=", R"({})", "{\n  \"projects\": null\n}\n"},
    {{"project", "list", "-w", "t", "--json"}, "/v1/projects?workspace=t",
     R"({"projects":[{"id":1,"name":"a<b","createdAt":"x","extra":true}],"more":1})",
     "{\n  \"projects\": [\n    {\n      \"id\": 1,\n      \"name\": \"a\\u003cb\",\n"
     "      \"description\": \"\",\n      \"createdAt\": \"x\",\n      \"updatedAt\": \"\",\n"
     "      \"latestRevisionId\": null,\n      \"latestRevisionNumber\": null\n    }\n  ]\n}\n"},
    // project revision list
    {{"project", "revision", "list", "42"}, "/v1/projects/42/revisions", R"({"revisions":[]})", "No revisions found.\n"},
    {{"project", "revision", "list", "42", "--json"}, "/v1/projects/42/revisions", R"({"revisions":[]})",
     "{\n  \"revisions\": []\n}\n"},
    {{"project", "revision", "list", "42", "--json"}, "/v1/projects/42/revisions", R"({"revisions":null})",
     "{\n  \"revisions\": null\n}\n"},
    {{"project", "revision", "list", "42", "--json"}, "/v1/projects/42/revisions",
     R"({"revisions":[{"id":1,"number":1,"createdAt":"t","edaTool":"kicad","unknown":5}]})",
     "{\n  \"revisions\": [\n    {\n      \"id\": 1,\n      \"number\": 1,\n      \"createdAt\": \"t\",\n"
     "      \"importedAt\": null,\n      \"edaTool\": \"kicad\",\n      \"edaError\": null\n    }\n  ]\n}\n"},
    // workspace list
    {{"workspace", "list"}, "/v1/workspaces", R"({"workspaces":[]})", "No workspaces found.\n"},
    {{"workspace", "list"}, "/v1/workspaces", R"({"workspaces":null})", "No workspaces found.\n"},
    {{"workspace", "list"}, "/v1/workspaces", R"({})", "No workspaces found.\n"},
    {{"workspace", "list", "--json"}, "/v1/workspaces", R"({"workspaces":[]})", "{\n  \"workspaces\": []\n}\n"},
    {{"workspace", "list", "--json"}, "/v1/workspaces", R"({"workspaces":null})", "{\n  \"workspaces\": null\n}\n"},
    {{"workspace", "list", "--json"}, "/v1/workspaces", R"({"other":1})", "{\n  \"workspaces\": null\n}\n"},
    {{"workspace", "list", "--json"}, "/v1/workspaces", R"({"workspaces":[{"id":9,"slug":"a&b","extra":"x"}],"more":2})",
     "{\n  \"workspaces\": [\n    {\n      \"id\": 9,\n      \"slug\": \"a\\u0026b\",\n      \"name\": \"\"\n"
     "    }\n  ]\n}\n"},
};

class Listings : public ProjectCommandTest {};

TEST_F(Listings, EmptyNullAndJSON) {
    for (const auto& tc : kListingCases) {
        SCOPED_TRACE(::testing::PrintToString(tc.words) + " <- " + tc.body);
        srv.on("GET", tc.target, ok(tc.body));
        auto r = run(tc.words);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, tc.out);
        EXPECT_EQ(r.err, "");
        EXPECT_THAT(srv.unusedStubs(), IsEmpty());
    }
}

}  // namespace
