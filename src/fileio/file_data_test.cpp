#include "fileio/file_data.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "support/harness.h"

namespace {

using testsupport::TempDir;

TEST(FileData, MappedBuffersMoveAndHoldTheirBytes) {
    fileio::FileData a = fileio::FileData::mapped(5 << 20, 4 << 20, 4 << 20);
    ASSERT_NE(a.mappedBytes(), nullptr);
    EXPECT_EQ(a.size(), 0u);
    std::memcpy(a.mappedBytes(), "abc", 3);
    a.setSize(3);
    EXPECT_EQ(a.view(), "abc");

    fileio::FileData b = std::move(a);
    EXPECT_EQ(b.view(), "abc");
    EXPECT_TRUE(a.empty());
    fileio::FileData c("small");
    c = std::move(b);  // the string is replaced, the mapping taken over
    EXPECT_EQ(c.view(), "abc");
    EXPECT_TRUE(c == std::string_view("abc"));
}

TEST(ReadWholeFile, FailuresNameTheOperationThePathAndTheReason) {
    TempDir dir;
    auto missing = fileio::readWholeFile(dir.file("missing"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "open " + dir.file("missing") + ": no such file or directory");
    const auto* pe = missing.error().as<fileio::PathError>();
    ASSERT_NE(pe, nullptr);
    EXPECT_EQ(pe->Op, "open");
    EXPECT_EQ(pe->Errno, ENOENT);

    // A folder opens but cannot be read.
    auto folder = fileio::readWholeFile(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().text(), "read " + dir.path() + ": is a directory");
    ASSERT_NE(folder.error().as<fileio::PathError>(), nullptr);
    EXPECT_EQ(folder.error().as<fileio::PathError>()->Errno, EISDIR);
}

TEST(ReadWholeFile, LargeFilesReadInPartsComeBackWhole) {
    // Past the size read on several threads, with a length that is no
    // multiple of the parts or of a huge page: every byte at its place.
    TempDir dir;
    std::string big((67u << 20) + 5, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
    dir.write("big.kicad_pcb", big);
    auto read = fileio::readWholeFile(dir.file("big.kicad_pcb"));
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->size(), big.size());
    EXPECT_TRUE(read->view() == big);
}

TEST(ReadWholeFile, ReasonIsLowerCaseThroughout) {
    EXPECT_EQ(fileio::PathError("read", "/x", EREMOTEIO).text(), "read /x: remote i/o error");
    EXPECT_EQ(fileio::PathError("stat", "/x", 123456).text(), "stat /x: unknown error 123456");
}

}  // namespace
