// libcurl is opened by the client only when a command first needs the
// network: a command that does not never looks for it, and one that does
// fails naming the Debian package when what it finds is not libcurl.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/harness.h"

namespace {

using ::testing::HasSubstr;

TEST(CurlLibrary, OpenedOnlyForTheNetworkAndNamedWhenItIsWrong) {
    testsupport::TempDir dir;
    // A "libcurl.so.4" found first that is some other library.
    std::filesystem::create_directory(dir.file("lib"));
    std::filesystem::create_symlink("/lib/x86_64-linux-gnu/libm.so.6", dir.file("lib/libcurl.so.4"));
    const std::map<std::string, std::string> env = {
        {"LD_LIBRARY_PATH", dir.file("lib")},
        {"TRELLISFAB_TOKEN", testsupport::makeJWT(R"({"sub":"u1","name":"Ada","exp":4102444800})")},
        {"TRELLISFAB_API_URL", "http://127.0.0.1:9"},
    };

    auto local = testsupport::runExe({"auth", "status"}, {.env = env});
    EXPECT_EQ(local.exitCode, 0) << local.err;
    EXPECT_THAT(local.out, HasSubstr("User:    Ada\n"));

    auto network = testsupport::runExe({"workspace", "list"}, {.env = env});
    EXPECT_EQ(network.exitCode, 1);
    EXPECT_THAT(network.err, HasSubstr("network access needs the curl library libcurl.so.4, which could not be loaded "
                                       "(libcurl.so.4 has no function curl_global_init); install the Debian package "
                                       "libcurl4"));
}

}  // namespace
