#include "http/answer_head.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Feeds the lines as libcurl hands them over; returns the head and how many
// lines ended a final block.
std::pair<http::AnswerHead, int> readAll(const std::vector<std::string>& lines) {
    http::AnswerHead head;
    int ends = 0;
    for (const auto& l : lines) ends += head.read(l) ? 1 : 0;
    return {head, ends};
}

TEST(AnswerHead, AnInterimAnswerIsForgottenByTheFinalOne) {
    auto [head, ends] = readAll({"HTTP/1.1 100 Continue\r\n", "Location: /early\r\n", "Content-Length: 5\r\n", "\r\n",
                                 "HTTP/1.1 302 Found\r\n", "location:  /next \r\n", "\r\n"});
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(head.done);
    EXPECT_EQ(head.status, 302);
    EXPECT_EQ(head.location, "/next");
    EXPECT_EQ(head.contentLength, -1);
    EXPECT_EQ(head.bodyLength(), std::nullopt);
}

TEST(AnswerHead, BodyLengthIsKnownOnlyWhenAnnouncedAndNotEncoded) {
    struct Case {
        std::vector<std::string> headers;
        std::optional<std::size_t> want;
    };
    const Case cases[] = {
        {{"Content-Length: 123"}, 123},
        {{"content-length:\t0 "}, 0},
        {{"Content-Length: 999999999999999999"}, 999999999999999999ULL},
        {{"Content-Length: 1234567890123456789"}, std::nullopt},  // too many digits to trust
        {{"Content-Length: -1"}, std::nullopt},
        {{"Content-Length: +5"}, std::nullopt},
        {{"Content-Length: 1 2"}, std::nullopt},
        {{"Content-Length: 0x10"}, std::nullopt},
        {{"Content-Length: 10", "Content-Encoding: gzip"}, std::nullopt},
        {{"Content-Encoding: identity", "Content-Length: 10"}, 10},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.headers));
        std::vector<std::string> lines{"HTTP/1.1 200 OK"};
        lines.insert(lines.end(), c.headers.begin(), c.headers.end());
        lines.push_back("");
        auto [head, ends] = readAll(lines);
        EXPECT_EQ(ends, 1);
        EXPECT_EQ(head.status, 200);
        EXPECT_EQ(head.bodyLength(), c.want);
    }
}

TEST(AnswerHead, NotDoneUntilTheBlankLineOfAFinalAnswer) {
    auto [head, ends] = readAll({"HTTP/1.1 200 OK\r\n", "Content-Length: 3\r\n"});
    EXPECT_EQ(ends, 0);
    EXPECT_FALSE(head.done);
    auto [interim, interimEnds] = readAll({"HTTP/1.1 103 Early Hints\r\n", "\r\n"});
    EXPECT_EQ(interimEnds, 0);
    EXPECT_FALSE(interim.done);
}

}  // namespace
