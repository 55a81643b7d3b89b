/*
 * Feeds DigestWriter chunk sequences and compares the finished file and digest with a copy the
 * test gathers itself, then gives it descriptors on which writing or flushing fails. Writing and
 * flushing can run behind write(), so an accepted chunk proves little: the contents, the digest
 * and the error text are judged after finish(), which waits for that work. Each case opens its own
 * descriptor and closes it once the writer's scope has ended.
 */
#include "update/writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/harness.h"
#include "support/release_server.h"

namespace {

using update::DigestWriter;
using testsupport::sha256Hex;
using testsupport::readFile;
using testsupport::TempDir;

// Bytes that differ from position to position, so a lost, repeated or
// reordered piece changes the result.
std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xff);
    return s;
}

TEST(DigestWriter, FileAndDigestHoldEveryByteInOrder) {
    constexpr size_t slot = DigestWriter::kSlotBytes;
    struct Case {
        const char* name;
        std::vector<size_t> chunks;
    };
    // In the slot-edge case the 2-byte chunk is split: one byte completes the first slot and one
    // opens the second. The next slot - 1 bytes fill that, and slot + 1 leaves a single byte for
    // finish() to hand over.
    const Case cases[] = {
        {"nothing", {}},
        {"empty chunks", {0, 0}},
        {"one byte", {1}},
        {"exactly one slot", {slot}},
        {"around slot edges", {slot - 1, 2, slot - 1, slot + 1}},
        {"larger than the whole ring", {DigestWriter::kSlots * slot * 2 + 13}},
        {"many small chunks", std::vector<size_t>(3000, 1000)},
        {"past two background flushes", {size_t(DigestWriter::kFlushBytes) * 2 + 5, slot}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("out");
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        std::string all;
        {
            DigestWriter w(fd, path);
            unsigned seed = 0;
            for (size_t n : c.chunks) {
                std::string piece = pattern(n, seed++);
                ASSERT_TRUE(w.write(piece));
                all += piece;
            }
            auto digest = w.finish();
            ASSERT_TRUE(digest) << digest.error().text();
            EXPECT_EQ(*digest, sha256Hex(all));
        }
        ::close(fd);
        EXPECT_EQ(readFile(path), all);
    }
}

TEST(DigestWriter, WriteFailureIsReported) {
    struct Case {
        const char* path;
        int flags;
        const char* want;
    };
    const Case cases[] = {
        {"/dev/full", O_WRONLY, "write /dev/full: no space left on device"},
        {"/dev/null", O_RDONLY, "write /dev/null: bad file descriptor"},
        // Writes succeed; the flush the writer starts once kFlushBytes are in
        // fails, as a device that cannot be synced does, and fails the download.
        {"/dev/null", O_WRONLY, "fdatasync /dev/null: invalid argument"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        int fd = ::open(c.path, c.flags);
        ASSERT_GE(fd, 0);
        {
            DigestWriter w(fd, c.path);
            // The failure shows on a later write or at the latest in finish().
            std::string chunk = pattern(DigestWriter::kSlotBytes, 1);
            bool refused = false;
            // 8 MiB / 256 KiB + 1 = 33 chunks: the 32nd brings the total to kFlushBytes, where
            // consume() asks for the flush.
            const size_t chunks = DigestWriter::kFlushBytes / DigestWriter::kSlotBytes + 1;
            for (size_t i = 0; i < chunks && !refused; ++i) refused = !w.write(chunk);
            // The flusher still serves a pending request when told to stop, so even a late
            // fdatasync error is stored before finish() picks its result.
            auto digest = w.finish();
            ASSERT_FALSE(digest);
            EXPECT_EQ(digest.error().text(), c.want);
            // The stored error outlives finish(), so a later write() is refused.
            EXPECT_FALSE(w.write("x"));
        }
        ::close(fd);
    }
}

}  // namespace
