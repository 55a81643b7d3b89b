#include "cmd/capture_buffer.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// Writes of every size around the edges where the room grows, single
// characters among them, come back whole and in order.
TEST(CaptureBuffer, HoldsEverythingWrittenAsItGrows) {
    constexpr std::size_t mib = std::size_t{1} << 20;
    const std::size_t sizes[] = {1, mib - 1, 1, 1, mib, 3 * mib + 7, 0, 5, 9 * mib};
    cmd::CaptureBuffer buffer;
    std::ostream out(&buffer);
    EXPECT_EQ(buffer.text(), "");
    std::string want;
    char next = 'a';
    for (const std::size_t n : sizes) {
        std::string piece(n, next);
        if (n == 1) out.put(next);
        else out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        want += piece;
        next = next == 'z' ? 'a' : static_cast<char>(next + 1);
    }
    out << 42 << '\n';
    want += "42\n";
    ASSERT_TRUE(out.good());
    EXPECT_EQ(buffer.text().size(), want.size());
    EXPECT_TRUE(buffer.text() == want);
}

// A text handed over stands for what was written, and what is written
// after it follows it; nothing is handed over once something was written.
TEST(CaptureBuffer, TakesATextHandedOverBeforeAnyWrite) {
    cmd::CaptureBuffer buffer;
    std::ostream out(&buffer);
    const std::string sent(3 << 20, 'b');
    std::string body = sent;
    ASSERT_TRUE(buffer.adopt(std::move(body)));
    EXPECT_TRUE(buffer.text() == sent);
    out << "\n" << 7;
    EXPECT_EQ(buffer.text().size(), sent.size() + 2);
    EXPECT_TRUE(buffer.text().starts_with(sent));
    EXPECT_TRUE(buffer.text().ends_with("b\n7"));

    cmd::CaptureBuffer written;
    std::ostream out2(&written);
    out2 << "x";
    std::string other = "y";
    EXPECT_FALSE(written.adopt(std::move(other)));
    EXPECT_EQ(other, "y");
    EXPECT_EQ(written.text(), "x");
}

}  // namespace
