#include "http/http_head.h"

#include <gtest/gtest.h>

namespace {

TEST(HttpHead, StatusLineCode) {
    struct Case {
        std::string_view line;
        std::optional<int> want;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK", 200},
        {"HTTP/2 302", 302},
        {"HTTP/1.1 404 Not Found", 404},
        {"HTTP/1.0 100 Continue", 100},
        {"HTTP/1.1 20 OK", 0},
        {"HTTP/1.1 2000 OK", 0},
        {"HTTP/1.1 99999999999999999999 OK", 0},  // no overflow, no code
        {"HTTP/1.1 2x0 OK", 0},
        {"HTTP/1.1", 0},
        {"HTTP/1.1 ", 0},
        {"Location: /x", std::nullopt},
        {"http/1.1 200 OK", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(http::statusLineCode(c.line), c.want) << c.line;
}

TEST(HttpHead, HeaderValueMatchesTheNameInAnyCase) {
    EXPECT_EQ(http::headerValue("Location: /next ", "location"), "/next");
    EXPECT_EQ(http::headerValue("LOCATION:\t/next", "Location"), "/next");
    EXPECT_EQ(http::headerValue("Location:", "location"), "");
    EXPECT_EQ(http::headerValue("Content-Location: /x", "location"), std::nullopt);
    EXPECT_EQ(http::headerValue("Location /x", "location"), std::nullopt);
    EXPECT_EQ(http::headerValue("X: a: b", "x"), "a: b");
}

TEST(HttpHead, Redirects) {
    for (long s : {301, 302, 303, 307, 308}) EXPECT_TRUE(http::isRedirect(s)) << s;
    for (long s : {200, 300, 304, 305, 306, 309, 400}) EXPECT_FALSE(http::isRedirect(s)) << s;
}

}  // namespace
