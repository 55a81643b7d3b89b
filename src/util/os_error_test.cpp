#include "util/os_error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace {

TEST(OSErrorText, LowerInitialOfTheSystemText) {
    struct Case {
        int err;
        std::string want;
    };
    const Case cases[] = {
        {ENOENT, "no such file or directory"},
        {EACCES, "permission denied"},
        {ECONNREFUSED, "connection refused"},
        {EIO, "input/output error"},
        {EREMOTEIO, "remote I/O error"},  // capitals after the first word stay
        {EDOTDOT, "RFS specific error"},  // a first word in capitals is a name
        {123456, "unknown error 123456"},
    };
    for (const auto& c : cases) EXPECT_EQ(util::osErrorText(c.err), c.want) << c.err;
}

}  // namespace
