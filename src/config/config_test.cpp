#include "config/config.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <functional>

#include "config/test_fixtures.h"

namespace {

using testfixtures::ScopedEnv;
using testfixtures::TempDir;

TEST(ConfigDir, FolderRule) {
    struct Case {
        const char* name;
        // No value means the variable is unset, which is a separate case from an empty string.
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::string want;
    };
    // In "/x//cfg/./sub/../" the ".." removes "sub", leaving /x/cfg. In "/a/../../b" the second
    // ".." has nothing left to remove and is dropped at the root, while a relative path keeps its
    // leading "..".
    const Case cases[] = {
        {"xdg absolute", "/x/cfg", "/home/u", "/x/cfg/trellisfab"},
        {"xdg cleaned", "/x//cfg/./sub/../", "/home/u", "/x/cfg/trellisfab"},
        {"xdg dot-dot above root", "/a/../../b", "/home/u", "/b/trellisfab"},
        {"xdg root", "/", "/home/u", "/trellisfab"},
        {"xdg relative kept relative", "rel/dir", "/home/u", "rel/dir/trellisfab"},
        {"xdg relative dot-dot kept", "../x", "/home/u", "../x/trellisfab"},
        {"xdg dot", ".", "/home/u", "trellisfab"},
        {"xdg empty uses home", "", "/home/u", "/home/u/.config/trellisfab"},
        {"xdg unset uses home", std::nullopt, "/home/u", "/home/u/.config/trellisfab"},
        {"home with trailing slash", std::nullopt, "/home/u//", "/home/u/.config/trellisfab"},
        {"relative home", std::nullopt, "h", "h/.config/trellisfab"},
    };
    for (const auto& c : cases) {
        ScopedEnv env{{"XDG_CONFIG_HOME", c.xdg}, {"HOME", c.home}};
        EXPECT_EQ(config::ConfigDir(), c.want) << c.name;
    }
}

TEST(ConfigDir, HomeFromPasswordDatabaseWhenHomeUnset) {
    struct passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    std::string want = std::string(pw->pw_dir) + "/.config/trellisfab";
    // An unset HOME and an empty one must both fall back to the password database.
    for (const std::optional<std::string>& home : {std::optional<std::string>(), std::optional<std::string>("")}) {
        ScopedEnv env{{"XDG_CONFIG_HOME", std::nullopt}, {"HOME", home}};
        EXPECT_EQ(config::ConfigDir(), want);
    }
}

TEST(ConfigDir, CreatesNothing) {
    TempDir tmp;
    ScopedEnv env{{"XDG_CONFIG_HOME", tmp / "cfg"}};
    EXPECT_EQ(config::ConfigDir(), tmp / "cfg/trellisfab");
    EXPECT_FALSE(testfixtures::exists(tmp / "cfg"));
}

TEST(DefaultURLs, AreHTTPSBaseURLsWithoutTrailingSlash) {
    for (const std::string& u : {config::DefaultAPIURL(), config::DefaultLoginURL(), config::ReleaseURL()}) {
        EXPECT_TRUE(u.starts_with("https://")) << u;
        EXPECT_FALSE(u.ends_with("/")) << u;
    }
    EXPECT_NE(config::DefaultAPIURL(), config::DefaultLoginURL());
}

// The two endpoints follow the same order of sources; each case runs for
// both with their own variable and key.
struct Endpoint {
    const char* name;
    std::function<std::string(const std::string&)> resolve;
    const char* envName;
    const char* key;
    std::string fallback;
};

TEST(EndpointResolution, FirstNonEmptySourceWins) {
    const Endpoint endpoints[] = {
        {"APIURL", config::APIURL, "TRELLISFAB_API_URL", "api_url", config::DefaultAPIURL()},
        {"LoginURL", config::LoginURL, "TRELLISFAB_LOGIN_URL", "login_url", config::DefaultLoginURL()},
    };
    struct Case {
        const char* name;
        std::string flag;
        std::optional<std::string> env;
        // File content with %s standing for the key; nullopt: no file.
        std::optional<std::string> file;
        std::string want;  // "" means the built-in default
    };
    const Case cases[] = {
        {"flag beats all", "https://flag", "https://env", R"({"%s": "https://file"})", "https://flag"},
        {"env beats file", "", "https://env", R"({"%s": "https://file"})", "https://env"},
        {"empty env counts as unset", "", "", R"({"%s": "https://file"})", "https://file"},
        {"stored value", "", std::nullopt, R"({"%s": "https://file"})", "https://file"},
        {"stored value unchanged", "", std::nullopt, R"({"%s": "https://file/a\u0026b/"})", "https://file/a&b/"},
        {"flag returned unchanged", "https://flag//", std::nullopt, std::nullopt, "https://flag//"},
        {"no file", "", std::nullopt, std::nullopt, ""},
        {"stored empty", "", std::nullopt, R"({"%s": ""})", ""},
        {"stored null", "", std::nullopt, R"({"%s": null})", ""},
        {"key missing", "", std::nullopt, R"({"token": "t"})", ""},
        {"stored number", "", std::nullopt, R"({"%s": 5})", ""},
        {"stored object", "", std::nullopt, R"({"%s": {"u": "x"}})", ""},
        {"file not JSON", "", std::nullopt, "not json", ""},
        {"file null", "", std::nullopt, "null", ""},
        {"file a list", "", std::nullopt, R"(["%s"])", ""},
        {"two objects", "", std::nullopt, R"({"%s": "https://a"} {"%s": "https://b"})", ""},
    };
    for (const auto& ep : endpoints) {
        for (const auto& c : cases) {
            TempDir tmp;
            ScopedEnv env{{"XDG_CONFIG_HOME", tmp.path()}, {ep.envName, c.env}};
            if (c.file) {
                ASSERT_EQ(mkdir((tmp / "trellisfab").c_str(), 0700), 0);
                std::string content = *c.file;
                for (size_t p; (p = content.find("%s")) != std::string::npos;) content.replace(p, 2, ep.key);
                testfixtures::writeFile(tmp / "trellisfab/credentials.json", content);
            }
            std::string want = c.want.empty() ? ep.fallback : c.want;
            EXPECT_EQ(ep.resolve(c.flag), want) << ep.name << ": " << c.name;
        }
    }
}

TEST(EndpointResolution, ReadsTheFileOnEveryCall) {
    TempDir tmp;
    ScopedEnv env{{"XDG_CONFIG_HOME", tmp.path()}, {"TRELLISFAB_API_URL", std::nullopt}};
    ASSERT_EQ(mkdir((tmp / "trellisfab").c_str(), 0700), 0);
    const std::string path = tmp / "trellisfab/credentials.json";
    testfixtures::writeFile(path, R"({"api_url": "https://one"})");
    EXPECT_EQ(config::APIURL(""), "https://one");
    testfixtures::writeFile(path, R"({"api_url": "https://two"})");
    EXPECT_EQ(config::APIURL(""), "https://two");
    EXPECT_EQ(config::storedField("token"), "");
}

TEST(StoredField, UnreadableFileGivesEmptyText) {
    TempDir tmp;
    ScopedEnv env{{"XDG_CONFIG_HOME", tmp.path()}};
    // The credentials path is a folder: reading fails.
    ASSERT_EQ(mkdir((tmp / "trellisfab").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((tmp / "trellisfab/credentials.json").c_str(), 0700), 0);
    EXPECT_EQ(config::storedField("api_url"), "");
}

}  // namespace
