// The auth commands run through the whole command tree, in-process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <sstream>

#include "support/stub_opener.h"
#include "cmd/env.h"
#include "credentials/credentials.h"
#include "support/fixtures.h"

namespace {

using testsupport::makeJWT;
using testsupport::readFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;

struct Result {
    int code;
    std::string out;
    std::string err;
};

Result run(const std::vector<std::string>& words) {
    std::ostringstream out, err;
    cmd::Env env(out, err);
    int code = cmd::Run(words, env);
    return {code, out.str(), err.str()};
}

// Standard error of a failed auth command: its usage text, an empty line,
// then the report.
void expectUsageThenError(const Result& r, const std::string& command, const std::string& error) {
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.starts_with("Usage:\n  trellisfab " + command + " [flags]\n")) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n\nError: " + error + "\n")) << r.err;
}

class AuthCommands : public ::testing::Test {
protected:
    TempDir tmp;
    ScopedEnv env{{"XDG_CONFIG_HOME", tmp.file("cfg")},
                  {"TZ", std::string("UTC")},
                  {"TRELLISFAB_API_URL", std::nullopt},
                  {"TRELLISFAB_LOGIN_URL", std::nullopt}};
    std::string file() const { return tmp.file("cfg/trellisfab/credentials.json"); }
    void save(const credentials::Credentials& c) { testsupport::saveCredentials(tmp.file("cfg"), c); }
    void store(const std::string& content) {
        ASSERT_EQ(std::system(("mkdir -p '" + tmp.file("cfg/trellisfab") + "'").c_str()), 0);
        testsupport::writeFile(file(), content, 0600);
    }
};

TEST_F(AuthCommands, StatusAndLogout) {
    const std::string token = makeJWT(R"({"sub":"u-7","name":"Grace","exp":4102444800})");
    save({.Version = 1, .Token = token, .APIURL = "https://stored.example"});

    // The flag does not change what the file says; extra words are ignored.
    auto r = run({"auth", "status", "--api-url", "https://flag.example", "extra", "words"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "User:    Grace\n"
              "User ID: u-7\n"
              "API URL: https://stored.example\n"
              "Expires: 2100-01-01T00:00:00Z\n"
              "Status:  valid\n");
    EXPECT_EQ(r.err, "");

    for (int i = 0; i < 2; ++i) {
        r = run({"auth", "logout"});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, "Logged out.\n");
        EXPECT_EQ(r.err, "");
    }
    r = run({"auth", "status"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "Not logged in.\nRun `tf auth login` to authenticate.\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(AuthCommands, FailuresShowUsageFirst) {
    save({.Version = 1, .Token = "nodots", .APIURL = "https://stored.example"});
    auto r = run({"auth", "status"});
    EXPECT_EQ(r.out, "Stored token is invalid.\n");
    expectUsageThenError(r, "auth status", "decoding token: invalid JWT: expected 3 parts, got 1");

    store("{not json");
    r = run({"auth", "status"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("\n\nError: reading credentials: "), std::string::npos) << r.err;

    ASSERT_EQ(unlink(file().c_str()), 0);
    ASSERT_EQ(mkdir(file().c_str(), 0700), 0);
    testsupport::writeFile(file() + "/x", "x");
    r = run({"auth", "logout"});
    EXPECT_EQ(r.out, "");
    expectUsageThenError(r, "auth logout", "removing credentials: remove " + file() + ": is a directory");
}

class LoginCommand : public AuthCommands {
protected:
    void SetUp() override {
        ASSERT_EQ(mkdir((tmp.file("bin")).c_str(), 0700), 0);
        ASSERT_EQ(mkdir((tmp.file("stub")).c_str(), 0700), 0);
        testsupport::writeFile(tmp.file("bin/xdg-open"), stubopener::kStubOpener, 0755);
        const char* path = getenv("PATH");
        stubEnv.set("PATH", tmp.file("bin") + ":" + (path ? path : "/usr/bin:/bin"));
        stubEnv.set("TF_STUB_DIR", tmp.file("stub"));
        stubEnv.set("TF_STUB_WAIT_FOR", std::nullopt);
    }
    std::string openedURL() {
        EXPECT_TRUE(stubopener::waitForFile(tmp.file("stub/done")));
        std::string args = readFile(tmp.file("stub/args"));
        std::smatch m;
        EXPECT_TRUE(std::regex_match(args, m, std::regex("1\n(.*)\n"))) << args;
        return m.size() > 1 ? m[1].str() : "";
    }
    ScopedEnv stubEnv;
};

const std::string kToken = makeJWT(R"({"sub":"u-42","name":"Ada Lovelace","exp":4102444800})");

TEST_F(LoginCommand, EndpointsComeFromFlagsEnvironmentOrTheOldFile) {
    const credentials::Credentials previous{.Version = 1,
                                            .Token = "old",
                                            .APIURL = "https://stored-api",
                                            .LoginURL = "https://stored-login",
                                            .Workspace = "team"};
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::optional<std::string> envAPI, envLogin;
        std::string wantAPI, wantLogin;
    };
    const Case cases[] = {
        {"flags", {"auth", "login", "--api-url", "https://flag-api", "--login-url", "https://flag-login/"},
         "https://env-api", "https://env-login", "https://flag-api", "https://flag-login/"},
        {"environment", {"auth", "login"}, "https://env-api", "https://env-login", "https://env-api",
         "https://env-login"},
        {"old file, extra words ignored", {"auth", "login", "extra"}, std::nullopt, std::nullopt, "https://stored-api",
         "https://stored-login"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::system(("rm -f '" + tmp.file("stub") + "'/*").c_str());
        save(previous);
        ScopedEnv e{{"TRELLISFAB_API_URL", c.envAPI},
                    {"TRELLISFAB_LOGIN_URL", c.envLogin},
                    {"TF_STUB_REQUESTS", "/favicon.ico /cb?token=" + kToken}};
        auto r = run(c.words);
        const std::string url = openedURL();
        EXPECT_TRUE(url.starts_with(c.wantLogin + "/platform/v1/auth/cli?redirect_uri=http://localhost:")) << url;
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "Opening browser for login...\nIf the browser doesn't open, visit:\n  " + url +
                             "\n\nLogged in as Ada Lovelace (user ID: u-42)\nToken expires: 2100-01-01T00:00:00Z\n");
        // The whole file is replaced: the old workspace is gone.
        EXPECT_EQ(readFile(file()), "{\n  \"version\": 1,\n  \"token\": \"" + kToken + "\",\n  \"api_url\": \"" +
                                        c.wantAPI + "\",\n  \"login_url\": \"" + c.wantLogin +
                                        "\",\n  \"workspace\": \"\"\n}\n");
    }
}

TEST_F(LoginCommand, FailureShowsUsageAndKeepsTheFile) {
    save({.Version = 1, .Token = "old", .APIURL = "https://stored-api", .Workspace = "team"});
    const std::string previous = readFile(file());
    ScopedEnv e{{"TF_STUB_REQUESTS", "/cb?token="}};
    auto r = run({"auth", "login"});
    openedURL();
    expectUsageThenError(r, "auth login", "callback received without token");
    EXPECT_EQ(readFile(tmp.file("stub/codes")), "400\n");
    EXPECT_EQ(readFile(file()), previous);
}

}  // namespace
