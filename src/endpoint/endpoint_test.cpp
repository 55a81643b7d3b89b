#include "endpoint/endpoint.h"

#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "config/locations.h"
#include "support/fixtures.h"
#include "credentials/credentials.h"

namespace {

using testsupport::TempDir;

// The two endpoints follow the same order of sources; each case runs for
// both with their own variable and key.
struct Endpoint {
    const char* name;
    std::function<std::string(const std::string&, const std::string&, const std::string&)> resolve;
    const char* key;
    std::string fallback;
};

TEST(EndpointResolution, FirstNonEmptySourceWins) {
    const Endpoint endpoints[] = {
        {"APIURL", endpoint::APIURL, "api_url", config::DefaultAPIURL()},
        {"LoginURL", endpoint::LoginURL, "login_url", config::DefaultLoginURL()},
    };
    struct Case {
        const char* name;
        std::string flag;
        std::string env;  // "" for unset too: the caller maps both alike
        // File content with %s standing for the key; nullopt: no file.
        std::optional<std::string> file;
        std::string want;  // "" means the built-in default
    };
    const Case cases[] = {
        {"flag beats all", "https://flag", "https://env", R"({"%s": "https://file"})", "https://flag"},
        {"env beats file", "", "https://env", R"({"%s": "https://file"})", "https://env"},
        {"empty env counts as unset", "", "", R"({"%s": "https://file"})", "https://file"},
        {"stored value unchanged", "", "", R"({"%s": "https://file/a\u0026b/"})", "https://file/a&b/"},
        {"flag returned unchanged", "https://flag//", "", std::nullopt, "https://flag//"},
        {"no file", "", "", std::nullopt, ""},
        {"stored empty", "", "", R"({"%s": ""})", ""},
        {"stored null", "", "", R"({"%s": null})", ""},
        {"key missing", "", "", R"({"token": "t"})", ""},
        {"stored number", "", "", R"({"%s": 5})", ""},
        {"stored object", "", "", R"({"%s": {"u": "x"}})", ""},
        {"file not JSON", "", "", "not json", ""},
        {"file null", "", "", "null", ""},
        {"file a list", "", "", R"(["%s"])", ""},
        {"two objects", "", "", R"({"%s": "https://a"} {"%s": "https://b"})", ""},
    };
    for (const auto& ep : endpoints) {
        for (const auto& c : cases) {
            TempDir tmp;
            if (c.file) {
                ASSERT_EQ(mkdir((tmp.file("trellisfab")).c_str(), 0700), 0);
                std::string content = *c.file;
                for (size_t p; (p = content.find("%s")) != std::string::npos;) content.replace(p, 2, ep.key);
                testsupport::writeFile(tmp.file("trellisfab/credentials.json"), content);
            }
            std::string want = c.want.empty() ? ep.fallback : c.want;
            EXPECT_EQ(ep.resolve(c.flag, c.env, tmp.file("trellisfab")), want) << ep.name << ": " << c.name;
        }
    }
}

TEST(EndpointResolution, ReadsTheFileOnEveryCall) {
    TempDir tmp;
    const std::string dir = tmp.file("trellisfab");
    ASSERT_EQ(mkdir((tmp.file("trellisfab")).c_str(), 0700), 0);
    const std::string path = tmp.file("trellisfab/credentials.json");
    testsupport::writeFile(path, R"({"api_url": "https://one"})");
    EXPECT_EQ(endpoint::APIURL("", "", dir), "https://one");
    testsupport::writeFile(path, R"({"api_url": "https://two"})");
    EXPECT_EQ(endpoint::APIURL("", "", dir), "https://two");
    EXPECT_EQ(credentials::storedField(dir, "token"), "");
}

}  // namespace
