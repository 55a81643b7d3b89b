#include "auth/login.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "support/stub_opener.h"
#include "credentials/credentials.h"
#include "support/fixtures.h"
#include "util/text.h"

namespace {

using testsupport::makeJWT;
using testsupport::readFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using stubopener::BrowserStub;
using stubopener::waitForFile;

// A final line break adds no empty element: "200\n" gives one entry, as does "200". Empty lines in
// between are kept.
std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

class LoginFlow : public ::testing::Test {
protected:
    TempDir tmp;
    ScopedEnv env{{"TZ", std::string("UTC")}};

    std::string configDir() const { return tmp.file("cfg/trellisfab"); }
    std::string credsFile() const { return tmp.file("cfg/trellisfab/credentials.json"); }

    static std::string expectedIntro(const std::string& url) {
        return "Opening browser for login...\nIf the browser doesn't open, visit:\n  " + url + "\n\n";
    }
};

// The exp value 4102444800 is 47482 days of 86400 seconds, which is the 2100-01-01T00:00:00Z
// expected in the output below.
const std::string kValidToken = makeJWT(R"({"sub":"u-42","name":"Ada Lovelace","exp":4102444800,"iat":1})");

TEST_F(LoginFlow, CallbackOutcomes) {
    struct Case {
        const char* name;
        std::string requests;
        bool previousFile;
        std::string wantErr;  // "" means success
        std::vector<int> wantCodes;
        std::vector<std::string> wantPages;  // a text each body must hold
    };
    const Case cases[] = {
        {"token", "/cb?token=" + kValidToken, true, "", {200}, {"Login successful"}},
        {"site icon does not end the wait", "/favicon.ico /other /cb?token=" + kValidToken, false, "",
         {404, 404, 200}, {"404 page not found", "404 page not found", "Login successful"}},
        {"empty token", "/cb?token=", true, "callback received without token", {400}, {"Login failed"}},
        {"no token", "/cb?state=1", true, "callback received without token", {400}, {"Login failed"}},
        {"malformed token without file", "/cb?token=abc", false, "decoding token: invalid JWT: expected 3 parts, got 1",
         {200}, {"Login successful"}},
        {"malformed token keeps the file", "/cb?token=abc", true,
         "decoding token: invalid JWT: expected 3 parts, got 1", {200}, {"Login successful"}},
        // Header injection: the stored token would go out as more header lines.
        {"line break in the token", "/cb?token=" + kValidToken + "%0D%0AX-Injected:1", false,
         "decoding token: invalid JWT: byte " + std::to_string(kValidToken.size()) + " (0x0d) is not a base64url character",
         {200}, {"Login successful"}},
        {"NUL in the token keeps the file", "/cb?token=" + kValidToken + "%00", true,
         "decoding token: invalid JWT: byte " + std::to_string(kValidToken.size()) + " (0x00) is not a base64url character",
         {200}, {"Login successful"}},
    };
    const credentials::Credentials previous{.Version = 1, .Token = "old", .APIURL = "https://old", .Workspace = "team"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::system(("rm -rf '" + tmp.file("cfg") + "'").c_str());
        std::string previousText;
        if (c.previousFile) {
            testsupport::saveCredentials(tmp.file("cfg"), previous);
            previousText = readFile(credsFile());
        }
        std::vector<std::string> paths;
        for (auto p : util::split(c.requests, ' ')) paths.emplace_back(p);
        BrowserStub browser(std::move(paths));

        std::ostringstream out;
        auto st = auth::Login(out, browser.opener(), configDir(), "https://login.example", "https://api.example",
                              std::chrono::seconds(60));
        const std::string url = browser.openedURL();
        EXPECT_TRUE(std::regex_match(
            url, std::regex(R"(https://login\.example/platform/v1/auth/cli\?redirect_uri=http://localhost:\d+/cb)")))
            << url;
        EXPECT_EQ(browser.calls(), 1);
        EXPECT_EQ(browser.codes, c.wantCodes);
        ASSERT_EQ(browser.bodies.size(), c.wantPages.size());
        for (size_t i = 0; i < c.wantPages.size(); ++i) {
            EXPECT_NE(browser.bodies[i].find(c.wantPages[i]), std::string::npos) << "body " << i + 1;
        }

        if (c.wantErr.empty()) {
            ASSERT_TRUE(st) << st.error().text();
            EXPECT_EQ(out.str(), expectedIntro(url) +
                                     "Logged in as Ada Lovelace (user ID: u-42)\n"
                                     "Token expires: 2100-01-01T00:00:00Z\n");
            EXPECT_EQ(readFile(credsFile()),
                      "{\n  \"version\": 1,\n  \"token\": \"" + kValidToken +
                          "\",\n  \"api_url\": \"https://api.example\",\n  \"login_url\": \"https://login.example\",\n"
                          "  \"workspace\": \"\"\n}\n");
        } else {
            ASSERT_FALSE(st);
            EXPECT_EQ(st.error().text(), c.wantErr);
            EXPECT_EQ(out.str(), expectedIntro(url));
            if (c.previousFile) {
                EXPECT_EQ(readFile(credsFile()), previousText);
            } else {
                EXPECT_FALSE(testsupport::exists(credsFile()));
            }
        }
    }
}

TEST_F(LoginFlow, LoginURLIsUsedAsGiven) {
    BrowserStub browser({"/cb?token=" + kValidToken});
    std::ostringstream out;
    ASSERT_TRUE(auth::Login(out, browser.opener(), configDir(), "http://127.0.0.1:9/base/", "http://api.local:8080/",
                            std::chrono::seconds(60)));
    const std::string url = browser.openedURL();
    EXPECT_TRUE(url.starts_with("http://127.0.0.1:9/base//platform/v1/auth/cli?redirect_uri=http://localhost:")) << url;
    auto c = readFile(credsFile());
    EXPECT_NE(c.find("\"api_url\": \"http://api.local:8080/\",\n  \"login_url\": \"http://127.0.0.1:9/base/\""),
              std::string::npos)
        << c;
}

TEST_F(LoginFlow, TimesOutWithoutCallback) {
    EXPECT_EQ(util::formatDuration(auth::kLoginTimeout), "2m0s");
    for (auto [timeout, text] : {std::pair{std::chrono::nanoseconds(std::chrono::seconds(1)), "1s"},
                                 std::pair{std::chrono::nanoseconds(std::chrono::milliseconds(1500)), "1.5s"}}) {
        BrowserStub browser;
        std::ostringstream out;
        auto st = auth::Login(out, browser.opener(), configDir(), "https://login.example", "https://api.example", timeout);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().text(), std::string("login timed out after ") + text);
        EXPECT_EQ(out.str(), expectedIntro(browser.openedURL()));
        EXPECT_FALSE(testsupport::exists(credsFile()));
    }
}

TEST_F(LoginFlow, MissingOpenerStillWaits) {
    BrowserStub browser;
    std::ostringstream out;
    auto st = auth::Login(out, browser.opener("starting xdg-open: no such file or directory"), configDir(),
                          "https://login.example", "https://api.example", std::chrono::seconds(1));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "login timed out after 1s");
    EXPECT_TRUE(std::regex_match(out.str(), std::regex(R"(Opening browser for login\.\.\.
If the browser doesn't open, visit:
  https://login\.example/platform/v1/auth/cli\?redirect_uri=http://localhost:\d+/cb

)")))
        << out.str();
    EXPECT_EQ(browser.calls(), 1);
    EXPECT_FALSE(testsupport::exists(credsFile()));
}

TEST_F(LoginFlow, StartOpenerRunsTheProgramWithoutShellOrWaiting) {
    const std::string stubDir = tmp.file("stub");
    ASSERT_EQ(mkdir(stubDir.c_str(), 0700), 0);
    auto stub = [&](const std::string& name) { return stubDir + "/" + name; };
    const std::string program = tmp.file("opener");
    testsupport::writeFile(program, stubopener::openerScript(stubDir), 0755);

    const std::string url = "http://x/?a=1&b=$(touch " + tmp.file("pwned") + ");c 'd' \"e\" `f`";
    // The token of the environment stays with trellisfab; the rest is inherited.
    testsupport::ScopedEnv env{{"TRELLISFAB_TOKEN", "tok-from-env"}, {"TRELLISFAB_OPENER_PROBE", "kept"}};
    ASSERT_TRUE(auth::startOpener(program, url));  // returns while the opener still waits for "release"
    ASSERT_TRUE(waitForFile(stub("pid")));
    const std::string inherited = "\n" + readFile(stub("env"));
    EXPECT_NE(inherited.find("\nTRELLISFAB_OPENER_PROBE=kept\n"), std::string::npos) << inherited;
    EXPECT_EQ(inherited.find("TRELLISFAB_TOKEN"), std::string::npos) << inherited;
    EXPECT_FALSE(testsupport::exists(stub("done")));
    testsupport::writeFile(stub("release"), "");

    ASSERT_TRUE(waitForFile(stub("done")));
    EXPECT_EQ(lines(readFile(stub("args"))), (std::vector<std::string>{"1", url}));
    EXPECT_FALSE(testsupport::exists(tmp.file("pwned")));
    EXPECT_EQ(lines(readFile(stub("fds"))),
              (std::vector<std::string>{"/dev/null", "/dev/null", "/dev/null"}));

    // The opener is reaped once it ends: no zombie stays behind.
    const std::string pid = lines(readFile(stub("pid"))).at(0);
    bool gone = false;
    for (int i = 0; i < 600 && !gone; ++i) {
        gone = !testsupport::exists("/proc/" + pid);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(gone) << "process " << pid << " was not reaped";

    // A program that cannot be started is reported, not ignored.
    auto st = auth::startOpener(tmp.file("no-such-opener"), url);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "starting " + tmp.file("no-such-opener") + ": no such file or directory");
}

}  // namespace

namespace {

TEST(CallbackPage, Variants) {
    struct Case {
        bool failed;
        std::string colour, otherColour;
        std::vector<std::string> iconParts;
    };
    const Case cases[] = {
        {false, "#0099FF", "#C75454", {"<path d=\"M22 11.08V12a10 10 0 1 1-5.93-9.14\"/>", "<polyline"}},
        {true, "#C75454", "#0099FF", {"<circle cx=\"12\" cy=\"12\" r=\"10\"/>", "<line x1=\"15\" y1=\"9\" x2=\"9\" y2=\"15\"/>"}},
    };
    for (const auto& c : cases) {
        // Texts go in as they are.
        const std::string page = auth::callbackPage("Title & <b>", "Message text.", c.failed);
        // The h1 entry has single braces, which shows that the doubled ones of the template were
        // unescaped. The explicit std::string gives the list elements one common type.
        for (const std::string& want : {
                 std::string("<!DOCTYPE html>\n<html lang=\"en\">"),
                 std::string("<meta charset=\"UTF-8\">"),
                 std::string("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"),
                 std::string("<title>TrellisFab CLI — Title & <b></title>"),
                 std::string("<h1>Title & <b></h1>"),
                 std::string("<p>Message text.</p>"),
                 "h1 { margin: 0 0 8px; font-size: 20px; font-weight: 600; color: " + c.colour + "; }",
                 "width=\"48\" height=\"48\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"" + c.colour +
                     "\" stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\"",
                 std::string("background: #F2F4F8;"),
                 std::string("border-radius: 12px;"),
                 std::string("padding: 48px;"),
                 std::string("max-width: 420px;"),
                 std::string("border-top: 1px solid #DEE3EB;"),
                 std::string("<span class=\"logo\">TrellisFab</span>"),
             }) {
            EXPECT_NE(page.find(want), std::string::npos) << c.failed << ": " << want;
        }
        for (const auto& part : c.iconParts) EXPECT_NE(page.find(part), std::string::npos) << part;
        // The other variant's colour must be absent altogether, which catches a page where only
        // the heading or only the icon switched.
        EXPECT_EQ(page.find(c.otherColour), std::string::npos) << c.failed;
    }
}

}  // namespace
