#include "http/answer_buffer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using http::AnswerBuffer;

// Bytes that differ from position to position, so that a piece copied to the
// wrong place shows.
std::string pattern(std::size_t n, std::size_t from = 0) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (from + i) * 7 % 26);
    return s;
}

// Fills a buffer with pieces of the given sizes up to the cap, checking after
// every piece that the room held never passes the cap, then one byte more,
// which must be refused without harm.
TEST(AnswerBuffer, GrowsToTheCapAndNeverPastIt) {
    struct Case {
        const char* name;
        std::size_t cap;
        std::size_t piece;
        std::size_t expected;  // announced length, 0 when none
    };
    const std::size_t big = 3 * AnswerBuffer::kStringBytes + 12345;  // past the string stage
    const Case cases[] = {
        {"small body, small pieces", 10000, 100, 0},
        {"string stage up to a cap that is no power of two", AnswerBuffer::kStringBytes - 1, 4096, 0},
        {"mapped stage, odd pieces", big, 16411, 0},
        {"mapped stage, one piece", big, big, 0},
        {"announced length", big, 65536, big},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string body = pattern(c.cap);
        AnswerBuffer buf(c.cap);
        if (c.expected != 0) buf.expect(c.expected);
        for (std::size_t at = 0; at < body.size(); at += c.piece) {
            ASSERT_TRUE(buf.append(std::string_view(body).substr(at, c.piece)));
            ASSERT_LE(buf.capacity(), c.cap) << "after " << buf.size() << " bytes";
        }
        EXPECT_EQ(buf.size(), c.cap);
        EXPECT_FALSE(buf.append("x"));
        EXPECT_EQ(buf.size(), c.cap);
        const std::string got = buf.take();
        ASSERT_EQ(got.size(), body.size());
        EXPECT_TRUE(got == body) << "the body came back changed";
        EXPECT_EQ(buf.size(), 0u);
    }
}

TEST(AnswerBuffer, RefusesAPieceThatWouldPassTheCapAndKeepsWhatItHas) {
    const std::size_t cap = 2 * AnswerBuffer::kStringBytes;
    AnswerBuffer buf(cap);
    const std::string first = pattern(cap - 10);
    ASSERT_TRUE(buf.append(first));
    EXPECT_FALSE(buf.append(pattern(11)));
    EXPECT_TRUE(buf.append(pattern(10, cap - 10)));
    EXPECT_TRUE(buf.take() == pattern(cap));
}

TEST(AnswerBuffer, AnAnnouncedLengthPastTheCapReservesNothing) {
    AnswerBuffer buf(1000);
    buf.expect(std::size_t{1} << 40);
    EXPECT_LE(buf.capacity(), 1000u);
    buf.expect(500);
    EXPECT_GE(buf.capacity(), 500u);
    EXPECT_TRUE(buf.append(pattern(500)));
    EXPECT_EQ(buf.take(), pattern(500));
}

// share hands the body over where it grew, string or mapping: the bytes are
// the ones last written (no copy), they outlive the buffer while the owner
// lives, and the buffer is empty afterwards.
TEST(AnswerBuffer, SharesTheBodyWhereItGrewWithoutACopy) {
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t expected;  // announced length, 0 when none
    };
    const std::size_t big = 3 * AnswerBuffer::kStringBytes + 4321;
    const Case cases[] = {
        {"empty", 0, 0},
        {"small string", 300, 0},
        {"announced, in a string", big, big},
        {"mapped", big, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string body = pattern(c.size);
        http::SharedBody shared;
        const char* lastByte = nullptr;
        {
            AnswerBuffer buf(big);
            if (c.expected != 0) buf.expect(c.expected);
            for (std::size_t at = 0; at < body.size(); at += 65536) {
                ASSERT_TRUE(buf.append(std::string_view(body).substr(at, 65536)));
            }
            shared = buf.share();
            EXPECT_EQ(buf.size(), 0u);
            EXPECT_TRUE(buf.take().empty());
            if (!body.empty()) lastByte = shared.bytes.data() + shared.bytes.size() - 1;
        }
        ASSERT_EQ(shared.bytes.size(), body.size());
        EXPECT_TRUE(shared.bytes == body) << "the body came back changed";
        EXPECT_NE(shared.owner, nullptr);
        if (lastByte != nullptr) EXPECT_EQ(*lastByte, body.back());
    }
}

}  // namespace
