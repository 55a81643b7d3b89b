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
        {"xdg relative kept relative", "rel/dir", "/home/u", "rel/dir/trellisfab"},
        {"xdg relative dot-dot kept", "../x", "/home/u", "../x/trellisfab"},
        {"xdg dot", ".", "/home/u", "trellisfab"},
        {"xdg empty uses home", "", "/home/u", "/home/u/.config/trellisfab"},
        {"home with trailing slash", "", "/home/u//", "/home/u/.config/trellisfab"},
        {"relative home", "", "h", "h/.config/trellisfab"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(config::ConfigDir(c.xdg, c.home), c.want) << c.name;
    }
}

TEST(ConfigDir, HomeFromPasswordDatabaseWhenHomeUnset) {
    struct passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    std::string want = std::string(pw->pw_dir) + "/.config/trellisfab";
    EXPECT_EQ(config::ConfigDir("", ""), want);
}

TEST(ConfigDir, CreatesNothing) {
    TempDir tmp;
    EXPECT_EQ(config::ConfigDir(tmp.file("cfg"), "/home/u"), tmp.file("cfg/trellisfab"));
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
