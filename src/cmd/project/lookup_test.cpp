// Project lookup by id or name, and the rule for new project names.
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

class ProjectLookup : public CommandTest {
protected:
    client::Client api() { return client::Client::New(srv.url(), "tok", false, verbose); }
    std::ostringstream verbose;
    std::ostringstream out, err;
    cmd::Env env{out, err};
    cli::Command command;
    cli::Args noArgs;
    cmd::Invocation in{env, command, noArgs, cmd::Usage::Never};

    void SetUp() override {
        CommandTest::SetUp();
        testsupport::setEnvironment(env, {{"XDG_CONFIG_HOME", config.path()}});
    }
};

TEST_F(ProjectLookup, NumericArgumentsAreIdsWithoutAnyCall) {
    struct Case {
        const char* arg;
        int64_t id;
    };
    const Case cases[] = {{"42", 42},   {"+42", 42}, {"0042", 42}, {"-3", -3},
                          {"0", 0},     {"2024", 2024}, {"-9223372036854775808", INT64_MIN},
                          {"9223372036854775807", INT64_MAX}};
    auto c = api();
    for (const auto& k : cases) {
        auto id = cmd::project::resolveProjectID(in, c, k.arg, "my-team");
        ASSERT_TRUE(id) << k.arg << ": " << id.error().text();
        EXPECT_EQ(*id, k.id) << k.arg;
    }
    EXPECT_THAT(targets(), IsEmpty());
}

TEST_F(ProjectLookup, NamesMatchExactlyInServerOrder) {
    srv.onSticky("GET", "/v1/projects?workspace=my-team", ok(kListing));
    srv.onSticky("GET", "/v1/projects", ok(R"({"projects":[{"id":5,"name":"my-board"}]})"));
    auto c = api();

    // The first of two equal names wins; the workspace goes into the query
    // only when it is set.
    EXPECT_EQ(cmd::project::resolveProjectID(in, c, "my-board", "my-team").value(), 42);
    EXPECT_EQ(cmd::project::resolveProjectID(in, c, "my-board", "").value(), 5);

    struct Miss {
        const char* arg;
        const char* message;
    };
    const Miss misses[] = {
        {"My-Board", R"(project "My-Board" not found)"},
        {" my-board", R"(project " my-board" not found)"},
        {"my-board ", R"(project "my-board " not found)"},
        // Too large for an id: looked up as a name.
        {"99999999999999999999", R"(project "99999999999999999999" not found)"},
        {"4 2", R"(project "4 2" not found)"},
    };
    for (const auto& m : misses) {
        auto id = cmd::project::resolveProjectID(in, c, m.arg, "my-team");
        ASSERT_FALSE(id) << m.arg;
        EXPECT_EQ(id.error().text(), m.message);
    }
    std::vector<std::string> want(2 + std::size(misses), "GET /v1/projects?workspace=my-team");
    want[1] = "GET /v1/projects";
    EXPECT_EQ(targets(), want);
}

TEST_F(ProjectLookup, FailedListingIsWrappedAndKeepsTheAPIError) {
    srv.on("GET", "/v1/projects?workspace=t", status(500, R"({"error":"boom","code":"Internal"})"));
    auto c = api();
    auto id = cmd::project::resolveProjectID(in, c, "board", "t");
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().text(), "looking up project by name: API error 500: boom (Internal)");
    const auto* apiErr = id.error().find<client::APIResponseError>();
    ASSERT_NE(apiErr, nullptr);
    EXPECT_EQ(apiErr->URL, srv.url() + "/v1/projects?workspace=t");
}

TEST_F(ProjectLookup, ExistenceCheckNeverFails) {
    srv.on("GET", "/v1/projects?workspace=my-team", ok(kListing));
    srv.on("GET", "/v1/projects?workspace=down", status(503, "maintenance"));
    srv.on("GET", "/v1/projects?workspace=junk", ok("not json"));
    srv.on("GET", "/v1/projects?workspace=my-team", ok(kListing));
    auto c = api();

    auto found = cmd::project::projectExistsByName(in, c, "my-board", "my-team");
    EXPECT_TRUE(found.found);
    EXPECT_EQ(found.id, 42);
    for (const char* ws : {"down", "junk"}) {
        auto r = cmd::project::projectExistsByName(in, c, "my-board", ws);
        EXPECT_FALSE(r.found) << ws;
        EXPECT_EQ(r.id, 0) << ws;
    }
    EXPECT_FALSE(cmd::project::projectExistsByName(in, c, "MY-BOARD", "my-team").found);
    EXPECT_THAT(srv.unusedStubs(), IsEmpty());

    // An unreachable API: still "not found", and nothing is written.
    auto gone = client::Client::New("http://127.0.0.1:1", "tok", false, verbose);
    EXPECT_FALSE(cmd::project::projectExistsByName(in, gone, "x", "").found);
    EXPECT_EQ(verbose.str(), "");
}

// A leading hyphen, a lone underscore and digits alone are all accepted, since there is no rule
// about position or about needing a letter.
TEST(ValidateProjectName, AllowsOnlyASCIILettersDigitsHyphensUnderscores) {
    for (const char* good : {"A_b-9", "-x", "_", "123", "my-board", "MyBoard_v2"})
        EXPECT_TRUE(cmd::project::validateProjectName(good)) << good;

    EXPECT_EQ(cmd::project::validateProjectName("").error().text(), "project name cannot be empty");
    // The name as given, and the form in which the error message quotes it.
    struct Bad {
        std::string name;
        const char* quoted;
    };
    // The accented letter is two bytes, both outside the allowed ranges, and is quoted unchanged.
    // The tab and the double quote appear as backslash escapes in the message.
    const Bad bad[] = {{"my board", R"("my board")"},  {"caf\xc3\xa9", R"("café")"}, {"a.b", R"("a.b")"},
                       {"a/b", R"("a/b")"},             {"tab\there", R"("tab\there")"}, {"q\"", R"("q\"")"}};
    for (const auto& b : bad) {
        auto st = cmd::project::validateProjectName(b.name);
        ASSERT_FALSE(st) << b.name;
        EXPECT_EQ(st.error().text(), std::string("invalid project name ") + b.quoted +
                                         ": only ASCII letters, digits, hyphens, and underscores are allowed");
    }
}

// ---------------------------------------------------------------- project list

}  // namespace
