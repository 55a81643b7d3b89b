#include "release.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace devserver {
namespace {

TEST(DevserverRelease, FolderExecutableInTheLayoutThatUpdateReadsComesFirst) {
    testsupport::TempDir dir;
    auto touch = [&](const std::string& rel) { dir.write(rel, rel); };
    auto found = [&]() -> std::string {
        auto r = findReleaseExecutable(dir.path());
        return r ? *r : "error: " + r.error().text();
    };
    EXPECT_EQ(found(), "error: no executable in " + dir.path() +
                           " (expected linux/amd64/trellisfab, trellisfab-linux-amd64 or trellisfab)");
    touch("trellisfab");
    EXPECT_EQ(found(), dir.file("trellisfab"));
    touch("trellisfab-linux-amd64");
    EXPECT_EQ(found(), dir.file("trellisfab-linux-amd64"));
    touch("linux/amd64/trellisfab");
    EXPECT_EQ(found(), dir.file("linux/amd64/trellisfab"));
}

}  // namespace
}  // namespace devserver
