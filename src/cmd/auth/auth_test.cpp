// The auth commands run through the whole command tree, in-process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <optional>
#include <sstream>

#include "auth/login.h"
#include "support/stub_opener.h"
#include "cmd/env.h"
#include "cmd/run.h"
#include "credentials/credentials.h"
#include "support/fixtures.h"
#include "support/scripted_server.h"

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

// Standard error of a failed auth command: its usage text, an empty line,
// then the report.
void expectUsageThenError(const Result& r, const std::string& command, const std::string& error) {
    // Only the two ends of the text are fixed, so the flag list between them may change without
    // breaking callers. The command is given without the program name: "auth status" expects
    // "trellisfab auth status [flags]" on the second line.
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.starts_with("Usage:\n  trellisfab " + command + " [flags]\n")) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n\nError: " + error + "\n")) << r.err;
}

class AuthCommands : public ::testing::Test {
protected:
    TempDir tmp;
    ScopedEnv tz{{"TZ", std::string("UTC")}};
    // The environment each run sees, and its browser.
    std::map<std::string, std::string> vars{{"XDG_CONFIG_HOME", tmp.file("cfg")}};
    std::function<util::Status(const std::string&)> opener = [](const std::string&) -> util::Status {
        return util::fail("no browser here");
    };

    // Sets (a value) or removes (nullopt) one variable of the runs.
    void setVar(const std::string& name, const std::optional<std::string>& value) {
        if (value) vars[name] = *value;
        else vars.erase(name);
    }

    Result run(const std::vector<std::string>& words, const std::string& input = "") {
        std::ostringstream out, err;
        std::istringstream in(input);
        cmd::Env env(out, err);
        env.in = &in;
        testsupport::setEnvironment(env, vars);
        env.openURL = opener;
        int code = cmd::Run(words, env);
        return {code, out.str(), err.str()};
    }

    std::string file() const { return tmp.file("cfg/trellisfab/credentials.json"); }
    void save(const credentials::Credentials& c) { testsupport::saveCredentials(tmp.file("cfg"), c); }
    void store(const std::string& content) {
        ASSERT_EQ(std::system(("mkdir -p '" + tmp.file("cfg/trellisfab") + "'").c_str()), 0);
        testsupport::writeFile(file(), content, 0600);
    }
};

TEST_F(AuthCommands, StatusAndLogout) {
    // The exp value is 2100-01-01T00:00:00Z in Unix seconds, the time expected below, so the
    // status stays "valid" for a long while.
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

    // The second round finds no file left to remove and must still succeed with the same output.
    for (int i = 0; i < 2; ++i) {
        r = run({"auth", "logout"});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, "Logged out.\n");
        EXPECT_EQ(r.err, "");
    }
    r = run({"auth", "status"});
    // Having no login is a normal answer for status, not a failure, so the exit code is 0.
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "Not logged in.\nRun `tf auth login` to authenticate.\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(AuthCommands, FailuresShowUsageFirst) {
    // Without a dot the token is one part instead of three. Status prints its verdict on standard
    // output before failing, so both streams have content here.
    save({.Version = 1, .Token = "nodots", .APIURL = "https://stored.example"});
    auto r = run({"auth", "status"});
    EXPECT_EQ(r.out, "Stored token is invalid.\n");
    expectUsageThenError(r, "auth status", "decoding token: invalid JWT: expected 3 parts, got 1");

    // Broken JSON fails before status has anything to print, unlike the bad token above. The check
    // stops at the "reading credentials" prefix and leaves the parser's own wording open.
    store("{not json");
    r = run({"auth", "status"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("\n\nError: reading credentials: "), std::string::npos) << r.err;

    // A directory takes the place of the file so that removal fails. The child keeps it non-empty,
    // because a removal call that also accepts empty directories would otherwise succeed.
    ASSERT_EQ(unlink(file().c_str()), 0);
    ASSERT_EQ(mkdir(file().c_str(), 0700), 0);
    testsupport::writeFile(file() + "/x", "x");
    r = run({"auth", "logout"});
    EXPECT_EQ(r.out, "");
    expectUsageThenError(r, "auth logout", "removing credentials: remove " + file() + ": is a directory");
}

class LoginCommand : public AuthCommands {
protected:
    // Plays the browser for the next run, requesting paths.
    stubopener::BrowserStub& browse(std::vector<std::string> paths) {
        browser_.emplace(std::move(paths));
        opener = browser_->opener();
        return *browser_;
    }
    // The login page URL the browser was given (waits for its requests).
    std::string openedURL() { return browser_ ? browser_->openedURL() : ""; }

private:
    std::optional<stubopener::BrowserStub> browser_;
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
        save(previous);
        setVar("TRELLISFAB_API_URL", c.envAPI);
        setVar("TRELLISFAB_LOGIN_URL", c.envLogin);
        browse({"/favicon.ico", "/cb?token=" + kToken});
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
    auto& browser = browse({"/cb?token="});
    auto r = run({"auth", "login"});
    openedURL();
    expectUsageThenError(r, "auth login", "callback received without token");
    EXPECT_EQ(browser.codes, std::vector<int>{400});
    EXPECT_EQ(readFile(file()), previous);
}

TEST_F(LoginCommand, WithTokenStoresWhatABrowserLoginStores) {
    save({.Version = 1, .Token = "old", .APIURL = "https://stored-api", .Workspace = "team"});
    // A file others may read is no place for the new token.
    ASSERT_EQ(chmod(file().c_str(), 0666), 0);
    setVar("TRELLISFAB_LOGIN_URL", "https://env-login");
    auto& browser = browse({});
    // The trailing line break of `echo` and the blanks of a secrets file go.
    auto r = run({"auth", "login", "--with-token", "--api-url", "https://flag-api"}, kToken + " \r\n\n");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Logged in as Ada Lovelace (user ID: u-42)\nToken expires: 2100-01-01T00:00:00Z\n");
    EXPECT_EQ(readFile(file()), "{\n  \"version\": 1,\n  \"token\": \"" + kToken +
                                    "\",\n  \"api_url\": \"https://flag-api\",\n  \"login_url\": \"https://env-login\",\n"
                                    "  \"workspace\": \"\"\n}\n");
    EXPECT_EQ(testsupport::permBits(file()), 0600);
    // No browser was started.
    EXPECT_EQ(browser.calls(), 0);
}

TEST_F(LoginCommand, WithTokenRefusesWhatALoginRefuses) {
    save({.Version = 1, .Token = "old", .APIURL = "https://stored-api"});
    const std::string previous = readFile(file());
    const std::string tooLong = std::string(::auth::kMaxTokenInput + 1, 'a');
    auto& browser = browse({});
    struct Case {
        const char* name;
        std::string input;
        std::string error;
    };
    const Case cases[] = {
        {"nothing", "", "no token on standard input"},
        {"white space only", " \n\t\n", "no token on standard input"},
        {"no dots", "nodots\n", "decoding token: invalid JWT: expected 3 parts, got 1"},
        {"header line smuggled in", "a\r\nX-Evil: 1.e30.sig", "decoding token: invalid JWT: byte 1 (0x0d) is not a base64url character"},
        {"padded payload", "e30.e30=.sig", "decoding token: decoding JWT payload: illegal base64 data at input byte 3"},
        {"longer than allowed", tooLong, "token on standard input is longer than 65536 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run({"auth", "login", "--with-token"}, c.input);
        EXPECT_EQ(r.out, "");
        expectUsageThenError(r, "auth login", c.error);
        EXPECT_EQ(readFile(file()), previous);
    }
    EXPECT_EQ(browser.calls(), 0);
}

TEST_F(LoginCommand, WithTokenRefusesAnExpiredToken) {
    save({.Version = 1, .Token = "old", .APIURL = "https://stored-api"});
    const std::string previous = readFile(file());
    // A token that ran out long ago is refused; one valid for another hour is stored.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string expired = makeJWT(R"({"sub":"u-42","name":"Ada","exp":1700000000})");
    auto r = run({"auth", "login", "--with-token"}, expired + "\n");
    EXPECT_EQ(r.out, "");
    expectUsageThenError(r, "auth login", "token expired at 2023-11-14T22:13:20Z; create a new one");
    EXPECT_EQ(readFile(file()), previous);

    const std::string fresh = makeJWT(R"({"sub":"u-42","name":"Ada","exp":)" + std::to_string(now + 3600) + "}");
    r = run({"auth", "login", "--with-token"}, fresh);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(readFile(file()).find(fresh), std::string::npos);
}

// `auth token` prints exactly the token API commands send.
TEST_F(AuthCommands, TokenPrintsTheTokenInUse) {
    const std::string stored = makeJWT(R"({"sub":"u-1","name":"Stored","exp":4102444800})");
    const std::string fromEnv = makeJWT(R"({"sub":"ci-9","name":"CI Bot","exp":4102444800})");
    struct Case {
        const char* name;
        bool storedFile;
        std::optional<std::string> envToken;
        int code;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"stored", true, std::nullopt, 0, stored + "\n", ""},
        {"variable wins", true, fromEnv, 0, fromEnv + "\n", ""},
        {"variable without login", false, fromEnv, 0, fromEnv + "\n", ""},
        {"not logged in", false, std::nullopt, 1, "", "Error: not logged in — run `trellisfab auth login` first\n"},
        {"empty variable, not logged in", false, "", 1, "",
         "Error: not logged in — run `trellisfab auth login` first\n"},
        {"malformed variable is never printed", true, "a\x1b]0;x\a.e30.s", 1, "",
         "Error: decoding token from TRELLISFAB_TOKEN: invalid JWT: byte 1 (0x1b) is not a base64url character\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(file().c_str());
        if (c.storedFile) save({.Version = 1, .Token = stored, .APIURL = "https://stored.example"});
        setVar("TRELLISFAB_TOKEN", c.envToken);
        auto r = run({"auth", "token"});
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// API commands send TRELLISFAB_TOKEN instead of the stored token; the API
// URL is chosen as always.
class EnvironmentToken : public AuthCommands {
protected:
    testsupport::ScriptedServer srv;
    // The two tokens differ in user and name, so the header or the status output shows which one
    // was used.
    const std::string stored = makeJWT(R"({"sub":"u-1","name":"Stored","exp":4102444800})");
    const std::string fromEnv = makeJWT(R"({"sub":"ci-9","name":"CI Bot","exp":4102444800})");
    // The reply is sticky because a test may list workspaces several times, once for each of its
    // cases.
    void SetUp() override { srv.onSticky("GET", "/v1/workspaces", testsupport::reply(200, R"({"workspaces":[]})")); }
    // The bearer tokens the server received, in order.
    std::vector<std::string> sentTokens() const {
        // Entries are whole header values with the "Bearer " prefix, so comparisons must include
        // it.
        std::vector<std::string> t;
        for (const auto& r : srv.requests()) t.push_back(r.header("authorization"));
        return t;
    }
};

TEST_F(EnvironmentToken, WinsOverTheStoredToken) {
    struct Case {
        const char* name;
        bool storedFile;
        std::optional<std::string> envToken;
        std::string wantBearer;
    };
    const Case cases[] = {
        {"stored only", true, std::nullopt, stored},
        {"empty variable counts as unset", true, "", stored},
        {"variable wins", true, fromEnv, fromEnv},
        {"variable without any login", false, fromEnv, fromEnv},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(file().c_str());
        // The stored API URL is a dead end: the URL comes from the variable.
        if (c.storedFile) save({.Version = 1, .Token = stored, .APIURL = "http://127.0.0.1:1"});
        setVar("TRELLISFAB_TOKEN", c.envToken);
        setVar("TRELLISFAB_API_URL", srv.url());
        const size_t before = srv.requests().size();
        auto r = run({"workspace", "list"});
        EXPECT_EQ(r.code, 0) << r.err;
        ASSERT_EQ(srv.requests().size(), before + 1);
        EXPECT_EQ(sentTokens().back(), "Bearer " + c.wantBearer);
    }
}

TEST_F(EnvironmentToken, MalformedTokenIsNeverSent) {
    save({.Version = 1, .Token = stored, .APIURL = srv.url()});
    struct Case {
        const char* name;
        std::string token;
        std::string error;
    };
    const Case cases[] = {
        {"no dots", "nodots", "invalid JWT: expected 3 parts, got 1"},
        {"four parts", fromEnv + ".x", "invalid JWT: expected 3 parts, got 4"},
        {"header line smuggled in", "e30\r\nX-Evil: 1.e30.sig", "invalid JWT: byte 3 (0x0d) is not a base64url character"},
        {"padded payload", "e30.e30=.sig", "decoding JWT payload: illegal base64 data at input byte 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setVar("TRELLISFAB_TOKEN", c.token);
        auto r = run({"workspace", "list"});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.ends_with("Error: decoding token from TRELLISFAB_TOKEN: " + c.error + "\n")) << r.err;
    }
    EXPECT_THAT(srv.requests(), ::testing::IsEmpty());
}

// The variable goes out as a header line on every request: no larger than
// a token `auth login --with-token` accepts.
TEST_F(EnvironmentToken, LongerThanALoginTokenIsRefused) {
    // The signature part takes any base64url characters.
    const std::string fits = fromEnv + std::string(::auth::kMaxTokenInput - fromEnv.size(), 'a');
    ASSERT_EQ(fits.size(), 65536u);
    setVar("TRELLISFAB_API_URL", srv.url());
    setVar("TRELLISFAB_TOKEN", fits);
    auto r = run({"auth", "status"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("Token:   from TRELLISFAB_TOKEN\nUser:    CI Bot\n")) << r.out;

    setVar("TRELLISFAB_TOKEN", fits + "a");
    for (const std::vector<std::string>& words : {std::vector<std::string>{"workspace", "list"},
                                                  std::vector<std::string>{"auth", "status"}}) {
        SCOPED_TRACE(words[0]);
        r = run(words);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.ends_with("\n\nError: token in TRELLISFAB_TOKEN is longer than 65536 bytes\n")) << r.err;
    }
    EXPECT_THAT(srv.requests(), ::testing::IsEmpty());
}

TEST_F(EnvironmentToken, StatusReportsTheTokenInUse) {
    save({.Version = 1, .Token = stored, .APIURL = "https://stored.example"});
    const std::string expired = makeJWT(R"({"sub":"ci-9","name":"CI Bot","exp":1})");
    struct Case {
        const char* name;
        std::string token;
        int code;
        std::string out;
        std::string errorEnd;
    };
    const Case cases[] = {
        {"valid", fromEnv, 0,
         "Token:   from TRELLISFAB_TOKEN\n"
         "User:    CI Bot\n"
         "User ID: ci-9\n"
         "API URL: https://flag.example\n"
         "Expires: 2100-01-01T00:00:00Z\n"
         "Status:  valid\n",
         ""},
        {"expired: a new login would not help", expired, 0,
         "Token:   from TRELLISFAB_TOKEN\n"
         "User:    CI Bot\n"
         "User ID: ci-9\n"
         "API URL: https://flag.example\n"
         "Expires: 1970-01-01T00:00:01Z\n"
         "Status:  expired\n"
         "Set TRELLISFAB_TOKEN to a new token.\n",
         ""},
        {"malformed", "nodots", 1, "Token:   from TRELLISFAB_TOKEN\n",
         "\n\nError: decoding token from TRELLISFAB_TOKEN: invalid JWT: expected 3 parts, got 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setVar("TRELLISFAB_TOKEN", c.token);
        // The API URL line shows the URL the commands would use.
        auto r = run({"auth", "status", "--api-url", "https://flag.example"});
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, c.out);
        if (c.errorEnd.empty()) EXPECT_EQ(r.err, "");
        else EXPECT_TRUE(r.err.ends_with(c.errorEnd)) << r.err;
    }
}

}  // namespace
