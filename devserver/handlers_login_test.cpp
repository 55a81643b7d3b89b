// The development platform end to end, in-process: the browser login page and its redirects.
#include "server.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/devserver_fixture.h"
#include "support/harness.h"

namespace devserver {
namespace {

using namespace testsupport::platform;

TEST(DevserverServer, LoginRedirectsOnlyToLoopbackAddresses) {
    Running r([](Config& c) { c.autoApprove = true; });
    auto cli = r.client();
    struct Case {
        std::string uri;
        std::string location;  // empty: refused with 400
    };
    const Case cases[] = {
        {"http://localhost:4567/cb", "http://localhost:4567/cb?token="},
        {"http://127.0.0.1:1/cb", "http://127.0.0.1:1/cb?token="},
        {"HTTP://LocalHost:65535/cb?state=x", "HTTP://LocalHost:65535/cb?state=x&token="},
        {"https://localhost:4567/cb", ""},
        {"http://localhost.evil.com:4567/cb", ""},
        {"http://evil.com/http://localhost:4567/cb", ""},
        {"http://localhost:4567@evil.com/cb", ""},
        {"http://user@localhost:4567/cb", ""},
        {"http://localhost:4567\\@evil.com/cb", ""},
        {"http://localhost/cb", ""},
        {"http://localhost:0/cb", ""},
        {"http://localhost:65536/cb", ""},
        {"http://localhost:45a7/cb", ""},
        {"http://localhost:4567", ""},
        {"http://localhost:4567?x=1", ""},
        {"http://localhost:4567/cb#frag", ""},
        {"http://127.0.0.2:4567/cb", ""},
        {"http://[::1]:4567/cb", ""},
        {"http://localhost:4567/c b", ""},
        {"//localhost:4567/cb", ""},
        {"", ""},
    };
    TokenSigner signer(kSecret);
    for (const auto& c : cases) {
        auto res = cli.Get(("/platform/v1/auth/cli?redirect_uri=" + formEncode(c.uri)).c_str());
        ASSERT_TRUE(res) << c.uri;
        if (c.location.empty()) {
            EXPECT_EQ(res->status, 400) << c.uri;
            EXPECT_FALSE(res->has_header("Location")) << c.uri;
            continue;
        }
        ASSERT_EQ(res->status, 302) << c.uri << ": " << res->body;
        std::string loc = res->get_header_value("Location");
        ASSERT_TRUE(loc.starts_with(c.location)) << loc;
        auto claims = signer.Verify(loc.substr(c.location.size()), kStartMs / 1000);
        ASSERT_TRUE(claims.has_value()) << claims.error().text();
        EXPECT_EQ(claims->Sub, "101");
    }
    // No redirect_uri at all.
    auto none = cli.Get("/platform/v1/auth/cli");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 400);
}

TEST(DevserverServer, LoginPageAsksBeforeIssuingAToken) {
    Running r;
    auto cli = r.client();
    const std::string uri = "http://localhost:4567/cb";
    auto page = cli.Get(("/platform/v1/auth/cli?redirect_uri=" + formEncode(uri)).c_str());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_TRUE(page->get_header_value("Content-Type").starts_with("text/html"));
    EXPECT_NE(page->body.find("Ada Lovelace"), std::string::npos);
    EXPECT_NE(page->body.find(R"(action="/platform/v1/auth/cli/approve")"), std::string::npos);
    EXPECT_NE(page->body.find(R"(name="redirect_uri" value="http://localhost:4567/cb")"), std::string::npos);
    EXPECT_EQ(page->body.find("token="), std::string::npos);

    auto approved = cli.Post("/platform/v1/auth/cli/approve", "redirect_uri=" + formEncode(uri), "application/x-www-form-urlencoded");
    ASSERT_TRUE(approved);
    ASSERT_EQ(approved->status, 302);
    std::string loc = approved->get_header_value("Location");
    ASSERT_TRUE(loc.starts_with(uri + "?token="));
    EXPECT_TRUE(TokenSigner(kSecret).Verify(loc.substr(uri.size() + 7), kStartMs / 1000).has_value());

    auto refused = cli.Post("/platform/v1/auth/cli/approve", "redirect_uri=" + formEncode("http://evil.com:80/cb"),
                            "application/x-www-form-urlencoded");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_FALSE(refused->has_header("Location"));

    // Deny sends the browser back to the client without a token.
    EXPECT_NE(page->body.find(R"(formaction="/platform/v1/auth/cli/deny">Deny</button>)"), std::string::npos) << page->body;
    auto denied = cli.Post("/platform/v1/auth/cli/deny", "redirect_uri=" + formEncode(uri + "?state=x"),
                           "application/x-www-form-urlencoded");
    ASSERT_TRUE(denied);
    EXPECT_EQ(denied->status, 302);
    EXPECT_EQ(denied->get_header_value("Location"), uri + "?state=x");
    auto deniedElsewhere = cli.Post("/platform/v1/auth/cli/deny", "redirect_uri=" + formEncode("http://evil.com:80/cb"),
                                    "application/x-www-form-urlencoded");
    ASSERT_TRUE(deniedElsewhere);
    EXPECT_EQ(deniedElsewhere->status, 400);
    EXPECT_FALSE(deniedElsewhere->has_header("Location"));
}

TEST(DevserverServer, DenyingTheLoginEndsTheClientsLoginAtOnce) {
    // The built client logs in through an opener that presses Deny on the
    // login page; the command fails with its no-token error long before its
    // two-minute time-out.
    Running r;
    testsupport::TempDir home;
    home.write("bin/xdg-open", R"(#!/bin/sh
base="${1%%/platform/*}"
uri="${1#*redirect_uri=}"
exec curl -s -L -o /dev/null --data-urlencode "redirect_uri=$uri" "$base/platform/v1/auth/cli/deny"
)");
    std::filesystem::permissions(home.file("bin/xdg-open"), std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    testsupport::ExeOptions opts;
    opts.env = {{"HOME", home.path()},
                {"XDG_CONFIG_HOME", home.file("config")},
                {"PATH", home.file("bin") + ":" + (path ? path : "/usr/bin:/bin")}};
    opts.timeout = std::chrono::seconds(60);
    auto started = std::chrono::steady_clock::now();
    auto login = testsupport::runExe({"auth", "login", "--api-url", r.server->baseURL(), "--login-url", r.server->baseURL()}, opts);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(login.exitCode, 1);
    EXPECT_NE(login.err.find("Error: callback received without token\n"), std::string::npos) << login.err;
    EXPECT_FALSE(std::filesystem::exists(home.file("config/trellisfab/credentials.json")));
}

}  // namespace
}  // namespace devserver
