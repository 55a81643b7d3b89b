// The development platform end to end, in-process: the release that `trellisfab update` downloads.
#include "server.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/devserver_fixture.h"
#include "support/harness.h"

namespace devserver {
namespace {

using namespace testsupport::platform;

TEST(DevserverServer, ServesTheReleaseAndItsChecksum) {
    testsupport::TempDir dir;
    const std::string binary = std::string("\x7f" "ELF fake build\n", 16) + std::string(100000, 'x');
    dir.write("trellisfab", binary);
    Running r([&](Config& c) { c.releaseDir = dir.path(); });
    auto cli = r.client();
    auto sums = cli.Get("/releases/latest/SHA256SUMS");
    ASSERT_TRUE(sums);
    EXPECT_EQ(sums->status, 200);
    EXPECT_EQ(sums->body, sha256Hex(binary) + "  trellisfab-linux-amd64\n");
    auto exe = cli.Get("/releases/latest/linux/amd64/trellisfab");
    ASSERT_TRUE(exe);
    EXPECT_EQ(exe->status, 200);
    EXPECT_TRUE(exe->body == binary);
    auto other = cli.Get("/releases/latest/darwin/arm64/trellisfab");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 404);

    Running without;
    auto missing = without.client().Get("/releases/latest/SHA256SUMS");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);

    testsupport::TempDir empty;
    Config c;
    c.tokenSecret = kSecret;
    c.port = 0;
    c.seedPath = sourcePath("devserver/fixtures/seed.json");
    c.releaseDir = empty.path();
    auto refused = Server::Open(c);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().text().find("no executable"), std::string::npos) << refused.error().text();
}

TEST(DevserverServer, ServesAnExecutableAsTheReleaseAndFollowsItsRebuilds) {
    // A copy of the built client, so that the test can "rebuild" it.
    testsupport::TempDir dir;
    const std::string built = readFile(TRELLISFAB_EXE);
    ASSERT_GT(built.size(), 1000u);
    dir.write("bin/trellisfab", built);
    Running r([&](Config& c) { c.releaseExe = dir.file("bin/trellisfab"); });
    ASSERT_NE(r.server->release(), nullptr);
    EXPECT_EQ(r.server->release()->path(), dir.file("bin/trellisfab"));
    auto cli = r.client();
    auto get = [&](const std::string& path) {
        auto res = cli.Get(path.c_str());
        EXPECT_TRUE(res) << path;
        return res ? Reply{res->status, res->body, res->headers} : Reply{};
    };
    // What an update fetches below the release base URL: the executable by
    // platform, and the checksum list whose line for trellisfab-linux-amd64
    // starts with the lowercase digest of exactly those bytes. The
    // executable is also there under its checksum name.
    auto expectServed = [&](const std::string& bytes) {
        auto sums = get("/releases/latest/SHA256SUMS");
        EXPECT_EQ(sums.status, 200);
        EXPECT_EQ(sums.body, sha256Hex(bytes) + "  trellisfab-linux-amd64\n");
        for (const char* path : {"/releases/latest/linux/amd64/trellisfab", "/releases/latest/trellisfab-linux-amd64"}) {
            auto exe = get(path);
            EXPECT_EQ(exe.status, 200) << path;
            EXPECT_EQ(exe.header("Content-Length"), std::to_string(bytes.size())) << path;
            EXPECT_TRUE(exe.body == bytes) << path;
        }
    };
    expectServed(built);
    dir.write("bin/trellisfab", built + "rebuilt");
    expectServed(built + "rebuilt");

    // A release that went missing is an error, not the last copy.
    std::filesystem::remove(dir.file("bin/trellisfab"));
    EXPECT_EQ(get("/releases/latest/SHA256SUMS").status, 500);
    EXPECT_EQ(get("/releases/latest/linux/amd64/trellisfab").status, 500);

    Config c;
    c.tokenSecret = kSecret;
    c.port = 0;
    c.releaseExe = dir.file("bin/trellisfab");
    auto refused = Server::Open(c);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().text().starts_with("loading release: ")) << refused.error().text();
}

}  // namespace
}  // namespace devserver
