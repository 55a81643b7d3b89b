// Skips the calling test when the jq library cannot be opened on this machine.
#pragma once

#include <gtest/gtest.h>

#include "jq/filter.h"

#define REQUIRE_LIBJQ()                                                                                        \
    do {                                                                                                       \
        auto probe = jq::Filter::Compile(".");                                                                 \
        if (!probe && probe.error().as<jq::LibraryMissingError>())                                             \
            GTEST_SKIP() << "libjq.so.1 is not installed (Debian package libjq1): " << probe.error().text();  \
    } while (0)
