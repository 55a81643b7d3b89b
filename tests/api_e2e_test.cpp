// `api` end to end: every endpoint of the development platform reached
// through it with the login of `auth login`, and the default workspace of
// `config set` taking the place of --workspace.
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/devserver_process.h"
#include "support/harness.h"

namespace {

using ::testing::HasSubstr;

#ifdef TRELLISFAB_DEVSERVER_EXE

TEST(APIEndToEnd, EveryEndpointThroughApiAndTheDefaultWorkspace) {
    testsupport::DevServer server({"--auto-approve", "--token-secret", "e2e-api-test-secret"});
    ASSERT_FALSE(server.url().empty()) << "the development platform did not start";
    testsupport::TempDir home;
    const testsupport::ExeOptions opts = testsupport::devServerClientOptions(server, home);
    auto tf = [&](const std::vector<std::string>& args) { return testsupport::runExe(args, opts); };

    auto login = tf({"auth", "login", "--login-url", server.url()});
    ASSERT_EQ(login.exitCode, 0) << login.out << login.err;

    // A part id from the catalogue for the BOM edit.
    auto parts = tf({"api", "/v1/parts?q=LM358"});
    ASSERT_EQ(parts.exitCode, 0) << parts.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(parts.out, m, std::regex("\"id\":\\s*([0-9]+)"))) << parts.out;
    const std::string partId = m[1].str();

    // Each endpoint answers through `api`: a success with the record it
    // names, or, for a body the platform refuses, its own error report.
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string outHas;
    };
    const Case cases[] = {
        {{"/v1/workspaces"}, 0, "\"my-team\""},
        {{"/v1/projects?workspace=my-team"}, 0, "\"sensor-node\""},
        {{"/v1/projects/42"}, 0, "\"sensor-node\""},
        {{"/v1/projects/42/status"}, 0, "\"projectId\""},
        {{"/v1/projects/42/bom"}, 0, "\"C1\""},
        {{"/v1/projects/42/revisions"}, 0, "\"revisions\""},
        {{"/v1/parts?q=LM358"}, 0, "LM358"},
        {{"/platform/v1/orders?workspace=my-team"}, 0, "26445"},
        {{"/platform/v1/orders/26445"}, 0, "urn:trellisfab:order:26445"},
        {{"/v1/issues?workspace=my-team"}, 0, "\"Wrong footprint on C12\""},
        {{"-X", "PUT", "/v1/bom/4201/part", "-F", "partId=" + partId}, 0, partId},
        {{"-X", "PUT", "/v1/bom/4201/placements/C1/dnp", "-F", "dnp=true"}, 0, "\"dnp\""},
        {{"/v1/orders/26445/issues", "-f", "title=Through the escape hatch"}, 0, "Through the escape hatch"},
        {{"/v1/projects/upload-urls", "--input", "-"}, 1, ""},
        {{"-X", "POST", "/v1/projects", "-f", "name=x"}, 1, ""},
        {{"-X", "POST", "/v1/projects/42/revisions", "-f", "files=none"}, 1, ""},
        {{"/v1/nowhere"}, 1, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words{"api"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(words[1]);
        auto r = tf(words);
        EXPECT_EQ(r.exitCode, c.code) << r.out << r.err;
        EXPECT_THAT(r.out, HasSubstr(c.outHas));
        if (c.code == 0) EXPECT_EQ(r.err, "");
        else EXPECT_THAT(r.err, HasSubstr("\nType: API_RESPONSE_ERROR\n"));
    }

    // The default workspace: checked against the platform, then used.
    auto bad = tf({"config", "set", "workspace", "not-mine"});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_THAT(bad.err, HasSubstr("is not one of your workspaces"));
    auto set = tf({"config", "set", "workspace", "my-team"});
    ASSERT_EQ(set.exitCode, 0) << set.err;
    auto show = tf({"project", "show", "sensor-node"});
    ASSERT_EQ(show.exitCode, 0) << show.err;
    EXPECT_THAT(show.out, HasSubstr("ID:       42\n"));
    EXPECT_EQ(show.err, "Using workspace my-team (from config)\n");
    auto list = tf({"project", "list"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    EXPECT_THAT(list.out, HasSubstr("sensor-node"));

    // The token CI would be given is the one the commands send.
    auto token = tf({"auth", "token"});
    ASSERT_EQ(token.exitCode, 0) << token.err;
    testsupport::ExeOptions ci = opts;
    ci.env["TRELLISFAB_TOKEN"] = token.out.substr(0, token.out.size() - 1);
    ci.env["XDG_CONFIG_HOME"] = home.file("empty-config");
    auto viaToken = testsupport::runExe({"api", "/v1/workspaces"}, ci);
    EXPECT_EQ(viaToken.exitCode, 0) << viaToken.err;
    EXPECT_THAT(viaToken.out, HasSubstr("\"my-team\""));
}

#endif

}  // namespace
