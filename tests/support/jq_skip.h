// Skips the calling test when the jq library cannot be opened on this machine.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "jq/filter.h"

namespace testsupport {

// HOME of the test process, for a filter compiled outside a command run.
inline std::optional<std::string> processHome() {
    const char* home = std::getenv("HOME");
    return home ? std::optional<std::string>(home) : std::nullopt;
}

}  // namespace testsupport

#define REQUIRE_LIBJQ()                                                                                        \
    do {                                                                                                       \
        auto probe = jq::Filter::Compile(".", testsupport::processHome());                                   \
        if (!probe && probe.error().as<jq::LibraryMissingError>())                                             \
            GTEST_SKIP() << "libjq.so.1 is not installed (Debian package libjq1): " << probe.error().text();  \
    } while (0)
