// Project lookup by id or name, the name rule, `project list` and `project show`.
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/errors.h"
#include "cmd/handlers.h"
#include "cmd/projects.h"
#include "project_fixture.h"

namespace {

using namespace projecttest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The two timestamps differ in form on purpose of the show tests: one is UTC with a fraction, the
// other has a +02:00 offset, so 15:45 there must be printed as 13:45 UTC.
constexpr const char* kBoardJSON =
    R"({"id":42,"name":"my-board","description":"","createdAt":"2024-05-01T13:45:00.987Z",)"
    R"("updatedAt":"2024-05-02T15:45:00+02:00","latestRevisionId":900,"latestRevisionNumber":3})";

// Holds two projects of the same name, 42 before 43, to pin down which one a lookup picks. The
// name "2024" is made of digits only, so as an argument it is read as an id and does not lead to
// project 44.
constexpr const char* kListing =
    R"({"projects":[{"id":7,"name":"other"},{"id":42,"name":"my-board"},{"id":43,"name":"my-board"},)"
    R"({"id":44,"name":"2024"}]})";

// Adds a client for calling the lookup functions directly, without the command line. Its log
// stream is a member, so a test can check that nothing was written to it.
class ProjectLookup : public ProjectCommandTest {
protected:
    client::Client api() { return client::Client::New(srv.url(), "tok", false, verbose); }
    std::ostringstream verbose;
};

TEST_F(ProjectLookup, NumericArgumentsAreIdsWithoutAnyCall) {
    struct Case {
        const char* arg;
        int64_t id;
    };
    // A sign and leading zeros are accepted, and the number is decimal: "0042" is 42, not an octal
    // value. Both ends of the int64 range still count as ids.
    const Case cases[] = {{"42", 42},   {"+42", 42}, {"0042", 42}, {"-3", -3},
                          {"0", 0},     {"2024", 2024}, {"-9223372036854775808", INT64_MIN},
                          {"9223372036854775807", INT64_MAX}};
    auto c = api();
    for (const auto& k : cases) {
        auto id = cmd::resolveProjectID(c, k.arg, "my-team");
        ASSERT_TRUE(id) << k.arg << ": " << id.error().text();
        EXPECT_EQ(*id, k.id) << k.arg;
    }
    // The server has no stubs in this test; an empty request list shows that the ids came from
    // parsing alone.
    EXPECT_THAT(targets(), IsEmpty());
}

TEST_F(ProjectLookup, NamesMatchExactlyInServerOrder) {
    srv.onSticky("GET", "/v1/projects?workspace=my-team", ok(kListing));
    // The same name has a different id in this listing, so the result tells which of the two
    // queries was sent.
    srv.onSticky("GET", "/v1/projects", ok(R"({"projects":[{"id":5,"name":"my-board"}]})"));
    auto c = api();

    // The first of two equal names wins; the workspace goes into the query
    // only when it is set.
    EXPECT_EQ(cmd::resolveProjectID(c, "my-board", "my-team").value(), 42);
    EXPECT_EQ(cmd::resolveProjectID(c, "my-board", "").value(), 5);

    struct Miss {
        const char* arg;
        const char* message;
    };
    // Letter case and surrounding blanks are part of the name: nothing is trimmed or folded before
    // the comparison, and the message quotes the argument unchanged.
    const Miss misses[] = {
        {"My-Board", R"(project "My-Board" not found)"},
        {" my-board", R"(project " my-board" not found)"},
        {"my-board ", R"(project "my-board " not found)"},
        // Too large for an id: looked up as a name.
        {"99999999999999999999", R"(project "99999999999999999999" not found)"},
        {"4 2", R"(project "4 2" not found)"},
    };
    for (const auto& m : misses) {
        auto id = cmd::resolveProjectID(c, m.arg, "my-team");
        ASSERT_FALSE(id) << m.arg;
        EXPECT_EQ(id.error().text(), m.message);
    }
    // Two successful lookups and five misses make seven requests, one listing per lookup with
    // nothing cached. Entry 1 is replaced because the second lookup had no workspace.
    std::vector<std::string> want(2 + std::size(misses), "GET /v1/projects?workspace=my-team");
    want[1] = "GET /v1/projects";
    EXPECT_EQ(targets(), want);
}

TEST_F(ProjectLookup, FailedListingIsWrappedAndKeepsTheAPIError) {
    srv.on("GET", "/v1/projects?workspace=t", status(500, R"({"error":"boom","code":"Internal"})"));
    auto c = api();
    auto id = cmd::resolveProjectID(c, "board", "t");
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().text(), "looking up project by name: API error 500: boom (Internal)");
    // The wrapping adds a prefix to the text but keeps the original error reachable by type, so a
    // caller can still get at details such as the URL.
    const auto* apiErr = id.error().find<client::APIResponseError>();
    ASSERT_NE(apiErr, nullptr);
    EXPECT_EQ(apiErr->URL, srv.url() + "/v1/projects?workspace=t");
}

// The check has no error result. A failing server, an unreadable body and a refused connection all
// look like a missing project, so callers may use found == false only as a hint.
TEST_F(ProjectLookup, ExistenceCheckNeverFails) {
    srv.on("GET", "/v1/projects?workspace=my-team", ok(kListing));
    srv.on("GET", "/v1/projects?workspace=down", status(503, "maintenance"));
    srv.on("GET", "/v1/projects?workspace=junk", ok("not json"));
    // The listing is stubbed a second time for the final check, which differs only in letter case.
    srv.on("GET", "/v1/projects?workspace=my-team", ok(kListing));
    auto c = api();

    auto found = cmd::projectExistsByName(c, "my-board", "my-team");
    EXPECT_TRUE(found.found);
    EXPECT_EQ(found.id, 42);
    // One workspace answers with a 503 and the other with a success whose body is not JSON; both
    // must leave the id at 0.
    for (const char* ws : {"down", "junk"}) {
        auto r = cmd::projectExistsByName(c, "my-board", ws);
        EXPECT_FALSE(r.found) << ws;
        EXPECT_EQ(r.id, 0) << ws;
    }
    EXPECT_FALSE(cmd::projectExistsByName(c, "MY-BOARD", "my-team").found);
    EXPECT_THAT(srv.unusedStubs(), IsEmpty());

    // An unreachable API: still "not found", and nothing is written.
    auto gone = client::Client::New("http://127.0.0.1:1", "tok", false, verbose);
    EXPECT_FALSE(cmd::projectExistsByName(gone, "x", "").found);
    EXPECT_EQ(verbose.str(), "");
}

TEST(ValidateProjectName, AllowsOnlyASCIILettersDigitsHyphensUnderscores) {
    // There is no rule for the first character and none against digits only. "123" is therefore a
    // valid name, although the lookup would read it as an id.
    for (const char* good : {"A_b-9", "-x", "_", "123", "my-board", "MyBoard_v2"})
        EXPECT_TRUE(cmd::validateProjectName(good)) << good;

    EXPECT_EQ(cmd::validateProjectName("").error().text(), "project name cannot be empty");
    struct Bad {
        std::string name;
        const char* quoted;
    };
    // The message shows the name in quoted form: a tab appears as \t and a quote as \", while the
    // two UTF-8 bytes of é stay readable. That letter is still rejected, since only ASCII letters
    // pass.
    const Bad bad[] = {{"my board", R"("my board")"},  {"caf\xc3\xa9", R"("café")"}, {"a.b", R"("a.b")"},
                       {"a/b", R"("a/b")"},             {"tab\there", R"("tab\there")"}, {"q\"", R"("q\"")"}};
    for (const auto& b : bad) {
        auto st = cmd::validateProjectName(b.name);
        ASSERT_FALSE(st) << b.name;
        EXPECT_EQ(st.error().text(), std::string("invalid project name ") + b.quoted +
                                         ": only ASCII letters, digits, hyphens, and underscores are allowed");
    }
}

// ---------------------------------------------------------------- project list

TEST_F(ProjectCommandTest, ListPrintsTableInServerOrder) {
    // The rows test the column limits. ID is padded to 8 characters and Rev to 4, so the
    // nine-digit id and the five-digit revision push their rows to the right instead of being cut.
    // A null revision is shown as a dash.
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
    EXPECT_THAT(srv.unusedStubs(), IsEmpty());
}

TEST_F(ProjectCommandTest, ListEmptyAndJSON) {
    // An empty -w value is still sent as "workspace=", unlike in the name lookup, which leaves the
    // query out. The three replies for this URL are used in order by the three runs below.
    srv.on("GET", "/v1/projects?workspace=", ok(R"({"projects":[]})"));
    srv.on("GET", "/v1/projects?workspace=", ok(R"({"projects":[]})"));
    srv.on("GET", "/v1/projects?workspace=", ok(R"({})"));
    srv.on("GET", "/v1/projects?workspace=t",
           ok(R"({"projects":[{"id":1,"name":"a<b","createdAt":"x","extra":true}],"more":1})"));

    auto empty = run({"project", "list", "-w", ""});
    EXPECT_EQ(empty.exitCode, 0) << empty.err;
    EXPECT_EQ(empty.out, "No projects found.\n");

    auto emptyJSON = run({"project", "list", "-w", "", "--json"});
    // An empty array stays [], while a reply without the projects key is written as null; the two
    // cases are kept apart in JSON output.
    EXPECT_EQ(emptyJSON.out, "{\n  \"projects\": []\n}\n");
    auto nullJSON = run({"project", "list", "-w", "", "--json"});
    EXPECT_EQ(nullJSON.out, "{\n  \"projects\": null\n}\n");

    auto one = run({"project", "list", "-w", "t", "--json"});
    EXPECT_EQ(one.exitCode, 0) << one.err;
    EXPECT_EQ(one.out,
              "{\n  \"projects\": [\n    {\n      \"id\": 1,\n      \"name\": \"a\\u003cb\",\n"
              "      \"description\": \"\",\n      \"createdAt\": \"x\",\n      \"updatedAt\": \"\",\n"
              "      \"latestRevisionId\": null,\n      \"latestRevisionNumber\": null\n    }\n  ]\n}\n");
    EXPECT_THAT(srv.unusedStubs(), IsEmpty());
}

// A failed listing prints the usage text before the error, unlike project show, which leaves it
// out once its client exists.
TEST_F(ProjectCommandTest, ListFailureShowsUsageAndAPIReport) {
    srv.on("GET", "/v1/projects?workspace=t", status(403, "forbidden"));
    auto r = run({"project", "list", "-w", "t"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith("Usage:"));
    // The body is plain text, not a JSON error object, so the report repeats it unchanged.
    EXPECT_THAT(r.err, HasSubstr("\nError: API request returned a non-success response.\nType: API_RESPONSE_ERROR\n"
                                 "Request: GET " + srv.url() + "/v1/projects?workspace=t\nStatus: 403 Forbidden\n"
                                 "Response: forbidden\n"));
}

// ---------------------------------------------------------------- project show

TEST_F(ProjectCommandTest, ShowWritesDetailsAndImportState) {
    // The shared listing has "my-board" twice; the first entry, 42, decides which paths are
    // requested next.
    srv.on("GET", "/v1/projects?workspace=my-team", ok(kListing));
    srv.on("GET", "/v1/projects/42",
           ok(R"({"id":42,"name":"my-board","description":"Main board","createdAt":"2024-05-01T13:45:00.987Z",)"
              R"("updatedAt":"2024-05-02T15:45:00+02:00","latestRevisionId":900,"latestRevisionNumber":3})"));
    srv.on("GET", "/v1/projects/42/status", ok(R"({"projectId":42,"status":"processing","message":"parsing nets"})"));

    auto r = run({"project", "show", "my-board", "-w", "my-team"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Times are converted to UTC and lose their fraction: 13:45:00.987Z becomes 13:45:00, and
    // 15:45 at +02:00 becomes 13:45.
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
    // The order is fixed by the data: the lookup yields the id for the detail request, and the
    // detail reply tells whether there is a revision whose status is worth asking for.
    EXPECT_THAT(targets(), ElementsAre("GET /v1/projects?workspace=my-team", "GET /v1/projects/42",
                                       "GET /v1/projects/42/status"));
}

TEST_F(ProjectCommandTest, ShowWithoutDescriptionOrMessage) {
    srv.on("GET", "/v1/projects/42", ok(kBoardJSON));
    // The message is present but empty, and so is the description in kBoardJSON; both lines are
    // dropped rather than printed with nothing after the label.
    srv.on("GET", "/v1/projects/42/status", ok(R"({"projectId":42,"status":"complete","message":""})"));
    auto r = run({"project", "show", "42"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "Project:  my-board\nID:       42\nCreated:  2024-05-01 13:45:00 UTC\n"
              "Updated:  2024-05-02 13:45:00 UTC\n\nRevision: 3\nImport:   complete\n");
}

TEST_F(ProjectCommandTest, ShowIgnoresFailedStatusCall) {
    srv.on("GET", "/v1/projects/42", ok(kBoardJSON));
    // The status is optional extra information. When its request fails, the import lines are left
    // out, the exit code stays 0 and nothing is written to stderr.
    srv.on("GET", "/v1/projects/42/status", status(404, R"({"error":"no status"})"));
    // The argument is parsed before the path is built, so the request goes to /v1/projects/42
    // without the zeros.
    auto r = run({"project", "show", "0042"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, testing::EndsWith("Updated:  2024-05-02 13:45:00 UTC\n\nRevision: 3\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(srv.unusedStubs(), IsEmpty());
}

TEST_F(ProjectCommandTest, ShowProjectWithoutRevision) {
    // Timestamps that cannot be parsed, here a word and an empty string, are printed as received.
    // The null revision makes the command suggest an upload, with the id already filled in.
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

TEST_F(ProjectCommandTest, ShowJSONMakesNoStatusCall) {
    srv.on("GET", "/v1/projects/42", ok(kBoardJSON));
    auto r = run({"project", "show", "42", "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // JSON output keeps the timestamps exactly as the server sent them, offset and fraction
    // included; the UTC conversion applies to the text form only.
    EXPECT_EQ(r.out,
              "{\n  \"id\": 42,\n  \"name\": \"my-board\",\n  \"description\": \"\",\n"
              "  \"createdAt\": \"2024-05-01T13:45:00.987Z\",\n  \"updatedAt\": \"2024-05-02T15:45:00+02:00\",\n"
              "  \"latestRevisionId\": 900,\n  \"latestRevisionNumber\": 3\n}\n");
    EXPECT_THAT(targets(), ElementsAre("GET /v1/projects/42"));
}

// The two runs lie on either side of the point where usage text is switched off: an unknown name
// fails after the client was made, a missing login before it.
TEST_F(ProjectCommandTest, ShowUsageTextOnlyBeforeTheClientExists) {
    srv.on("GET", "/v1/projects", ok(kListing));
    auto notFound = run({"project", "show", "nope"});
    EXPECT_EQ(notFound.exitCode, 1);
    EXPECT_EQ(notFound.err, "Error: project \"nope\" not found\n");

    // Comes after the first run, which needs a login to reach the listing at all.
    logOut();
    auto loggedOut = run({"project", "show", "42"});
    EXPECT_EQ(loggedOut.exitCode, 1);
    EXPECT_THAT(loggedOut.err, StartsWith("Usage:"));
    EXPECT_THAT(loggedOut.err, HasSubstr("Error: not logged in"));
}

TEST_F(ProjectCommandTest, NegativeIdGoesIntoThePath) {
    srv.on("GET", "/v1/projects/-3", status(404, R"({"error":"project not found","code":"NotFound"})"));
    cmd::Options o;
    // The handler is called directly, so its returned status can be checked instead of the printed
    // report. The 404 comes back without a prefix, and the command stops there without asking for
    // the import status.
    auto r = direct(cmd::runProjectShow, {"-3"}, o);
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().text(), "API error 404: project not found (NotFound)");
    EXPECT_FALSE(r.usageOnFailure);
    EXPECT_THAT(targets(), ElementsAre("GET /v1/projects/-3"));
}

}  // namespace
