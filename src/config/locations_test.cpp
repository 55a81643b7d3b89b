#include "config/locations.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "support/fixtures.h"

namespace {

using testsupport::TempDir;

TEST(ConfigDir, FolderRule) {
    struct Case {
        const char* name;
        std::string xdg;   // "" stands for unset as well
        std::string home;
        std::string want;
    };
    const Case cases[] = {
        {"xdg absolute", "/x/cfg", "/home/u", "/x/cfg/trellisfab"},
        {"xdg cleaned", "/x//cfg/./sub/../", "/home/u", "/x/cfg/trellisfab"},
        {"xdg dot-dot above root", "/a/../../b", "/home/u", "/b/trellisfab"},
        {"xdg root", "/", "/home/u", "/trellisfab"},
        {"xdg empty uses home", "", "/home/u", "/home/u/.config/trellisfab"},
        {"home with trailing slash", "", "/home/u//", "/home/u/.config/trellisfab"},
    };
    for (const auto& c : cases) {
        auto dir = config::ConfigDir(c.xdg, c.home);
        ASSERT_TRUE(dir) << c.name << ": " << dir.error().text();
        EXPECT_EQ(*dir, c.want) << c.name;
    }
}

// A folder under the working folder would let a checkout choose the API
// (its .config/trellisfab/credentials.json) that a token is sent to.
TEST(ConfigDir, RelativeFoldersAreRefused) {
    const struct {
        std::string xdg, home, shown;
    } cases[] = {
        {"rel/dir", "/home/u", "rel/dir/trellisfab"},
        {"../x", "/home/u", "../x/trellisfab"},
        {".", "/home/u", "trellisfab"},
        {"", "h", "h/.config/trellisfab"},
        {"", ".", ".config/trellisfab"},
    };
    for (const auto& c : cases) {
        auto dir = config::ConfigDir(c.xdg, c.home);
        ASSERT_FALSE(dir) << c.xdg << "|" << c.home;
        EXPECT_EQ(dir.error().text(), "the configuration folder \"" + c.shown +
                                          "\" is relative to the working folder: set HOME or XDG_CONFIG_HOME to an "
                                          "absolute path");
    }
}

TEST(ConfigDir, HomeFromPasswordDatabaseWhenHomeUnset) {
    struct passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    std::string want = std::string(pw->pw_dir) + "/.config/trellisfab";
    EXPECT_EQ(config::ConfigDir("", "").value_or(""), want);
}

TEST(ConfigDir, CreatesNothing) {
    TempDir tmp;
    EXPECT_EQ(config::ConfigDir(tmp.file("cfg"), "/home/u").value_or(""), tmp.file("cfg/trellisfab"));
    EXPECT_FALSE(testsupport::exists(tmp.file("cfg")));
}

TEST(DefaultURLs, AreHTTPSBaseURLsWithoutTrailingSlash) {
    for (const std::string& u : {config::DefaultAPIURL(), config::DefaultLoginURL(), config::ReleaseURL()}) {
        EXPECT_TRUE(u.starts_with("https://")) << u;
        EXPECT_FALSE(u.ends_with("/")) << u;
    }
    EXPECT_NE(config::DefaultAPIURL(), config::DefaultLoginURL());
}

}  // namespace
