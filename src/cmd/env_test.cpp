// Where the token goes: the warnings a client factory gives before any
// request is made.
#include "cmd/env.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace {

const std::string kOriginWarning = "Warning: the stored token was saved for ";

TEST(TokenWarnings, AnotherOriginOrPlainHTTPOffThisMachine) {
    const std::string stored = "https://api.example.test";
    struct Case {
        const char* name;
        std::map<std::string, std::string> vars;  // besides XDG_CONFIG_HOME
        std::string flag;                         // --api-url
        std::string want;                         // standard error after building the client twice
    };
    const std::string token = testsupport::makeJWT(R"({"sub":"u1"})");
    const Case cases[] = {
        {"the stored origin", {}, "", ""},
        {"the stored origin, written otherwise", {}, "HTTPS://API.example.test:443/v1/", ""},
        {"another origin by the flag", {}, "https://api.example.test.evil.test",
         kOriginWarning + stored + " and is being sent to https://api.example.test.evil.test\n"},
        {"another origin by the environment", {{"TRELLISFAB_API_URL", "https://api.example.test:8443"}}, "",
         kOriginWarning + stored + " and is being sent to https://api.example.test:8443\n"},
        {"plain http off this machine, escaped, password left out", {}, "http://u:pw@api.example.test\x1b]0;x\x07",
         kOriginWarning + stored + " and is being sent to http://u:***@api.example.test\\x1b]0;x\\x07\n"
             "Warning: the token is being sent over plain http to api.example.test\\x1b]0;x\\x07: anyone on the "
             "network path can read it\n"},
        {"plain http on loopback", {}, "http://127.0.0.1:8080", kOriginWarning + stored +
                                                                     " and is being sent to http://127.0.0.1:8080\n"},
        // The user gave the token and the URL together: their choice, only
        // the clear text is worth a word.
        {"TRELLISFAB_TOKEN elsewhere", {{"TRELLISFAB_TOKEN", token}, {"TRELLISFAB_API_URL", "https://other.test"}}, "", ""},
        {"TRELLISFAB_TOKEN over plain http", {{"TRELLISFAB_TOKEN", token}}, "http://other.test",
         "Warning: the token is being sent over plain http to other.test: anyone on the network path can read it\n"},
        {"TRELLISFAB_TOKEN on localhost", {{"TRELLISFAB_TOKEN", token}}, "http://localhost:1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::IsolatedEnv iso;
        auto vars = c.vars;
        vars["XDG_CONFIG_HOME"] = iso.config.path();
        testsupport::setEnvironment(iso.env, vars);
        testsupport::writeCredentials(iso.config.path(), token, stored);
        cmd::GlobalOptions g;
        g.apiURL = c.flag;
        for (int i = 0; i < 2; ++i) {  // once a run
            auto client = cmd::newAPIClient(iso.env, g, iso.env.err);
            ASSERT_TRUE(client) << client.error().text();
        }
        EXPECT_EQ(iso.err.str(), c.want);
        EXPECT_EQ(iso.out.str(), "");
    }
}

}  // namespace
