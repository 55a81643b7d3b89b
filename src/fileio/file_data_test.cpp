#include "fileio/file_data.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "support/harness.h"

namespace {

using testsupport::TempDir;

// A large regular file is the file's own pages, mapped: no copy of it is
// made in the process's memory. Small files and streams come in a string.
TEST(ReadWholeFile, LargeFilesAreMappedNotCopied) {
    TempDir dir;
    std::string big((3u << 20) + 5, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
    dir.write("big.kicad_pcb", big);
    dir.write("small.kicad_sch", "(kicad_sch)");

    auto read = fileio::readWholeFile(dir.file("big.kicad_pcb"));
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_TRUE(read->isMapped());
    EXPECT_TRUE(read->view() == big);

    auto small = fileio::readWholeFile(dir.file("small.kicad_sch"));
    ASSERT_TRUE(small);
    EXPECT_FALSE(small->isMapped());
    EXPECT_EQ(small->view(), "(kicad_sch)");

    // Moves hand the mapping over; the moved-from buffer is empty.
    fileio::FileData b = std::move(*read);
    EXPECT_TRUE(b.isMapped());
    EXPECT_EQ(b.size(), big.size());
    EXPECT_TRUE(read->empty());
    fileio::FileData c("small");
    c = std::move(b);
    EXPECT_TRUE(c.view() == big);
    EXPECT_TRUE(b.empty());
}

// Under an address-space limit below the file's size the mapping is
// refused: an error naming the file, not an abort.
TEST(ReadWholeFile, AMappingRefusedIsAnErrorNamingTheFile) {
    TempDir dir;
    const std::string path = dir.file("huge.kicad_pcb");
    {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{64} << 30), 0);  // sparse: no disk used
        ::close(fd);
    }
    // In a child process: the limit must not reach the rest of the tests.
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(pipefd[0]);
        // 16 GiB more address space than the process has (a sanitizer's
        // reservations included): room for everything but the file.
        unsigned long long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        struct rlimit lim {};
        ::getrlimit(RLIMIT_AS, &lim);
        lim.rlim_cur = static_cast<rlim_t>(pages * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE))) +
                       (rlim_t{16} << 30);
        ::setrlimit(RLIMIT_AS, &lim);
        auto read = fileio::readWholeFile(path);
        std::string text = read ? "read" : read.error().text();
        (void)!::write(pipefd[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipefd[1]);
    std::string got;
    char buf[512];
    for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(got, "read " + path + ": cannot allocate memory");
}

// Runs body in a child process and returns what it wrote to the pipe, with
// how the child ended: a fault must not end the test runner.
struct ChildEnd {
    std::string text;
    int status = 0;
};
ChildEnd inChild(const std::function<std::string()>& body) {
    int pipefd[2];
    if (::pipe(pipefd) != 0) return {"pipe failed", -1};
    pid_t pid = ::fork();
    if (pid < 0) return {"fork failed", -1};
    if (pid == 0) {
        ::close(pipefd[0]);
        std::string text = body();
        (void)!::write(pipefd[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipefd[1]);
    ChildEnd end;
    char buf[512];
    for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) end.text.append(buf, static_cast<size_t>(n));
    ::close(pipefd[0]);
    ::waitpid(pid, &end.status, 0);
    return end;
}

// Another program cuts a mapped file short (or empties it) while it is
// read: the pages past the new end read as zeros instead of ending the
// process with SIGBUS, and the bytes say they are not the file's. A file
// cut but not read past its new end, or left alone, stays good.
TEST(ReadWholeFile, AFileCutWhileMappedIsAnErrorNotACrash) {
    struct Case {
        const char* name;
        off_t cutTo;        // -1: not cut
        size_t touchUpTo;   // bytes read after the cut
        bool lost;
    };
    const size_t size = (256u << 10) + 123;
    const Case cases[] = {
        {"cut to 0, read to the end", 0, size, true},
        {"cut inside, read to the end", 100000, size, true},
        {"cut inside, read before the cut", 100000, 90000, false},
        {"not cut", -1, size, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir dir;
        std::string bytes(size, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 23);
        dir.write("board.kicad_pcb", bytes);
        const std::string path = dir.file("board.kicad_pcb");
        auto end = inChild([&]() -> std::string {
            auto read = fileio::readWholeFile(path);
            if (!read || !read->isMapped()) return "not mapped";
            // Another writer's truncation: through a descriptor of its own.
            if (k.cutTo >= 0 && ::truncate(path.c_str(), k.cutTo) != 0) return "truncate failed";
            const std::string_view v = read->view().substr(0, k.touchUpTo);
            const size_t kept = k.cutTo >= 0 ? std::min<size_t>(static_cast<size_t>(k.cutTo), v.size()) : v.size();
            // What the file still holds is its own; what it lost reads as zeros.
            if (v.substr(0, kept) != std::string_view(bytes).substr(0, kept)) return "kept bytes differ";
            for (size_t i = kept; i < v.size(); ++i)
                if (v[i] != '\0') return "lost byte not zero at " + std::to_string(i);
            auto st = read->unchanged();
            return st ? "unchanged" : st.error().text();
        });
        EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0)
            << "status " << end.status << (WIFSIGNALED(end.status) ? " signal " + std::to_string(WTERMSIG(end.status)) : "");
        EXPECT_EQ(end.text, k.lost ? "read " + path + ": the file changed while it was read" : "unchanged");
    }
}

// A bus error anywhere but in a file's mapping goes where it went before
// the handler was installed: the default action, which ends the process
// with the signal, or under AddressSanitizer its own handler, which reports
// the fault and exits with status 1.
TEST(ReadWholeFile, OtherBusErrorsStillEndTheProcess) {
    TempDir dir;
    dir.write("board.kicad_pcb", std::string(128u << 10, 'x'));
    dir.write("other.bin", std::string(128u << 10, 'y'));
    const std::string path = dir.file("board.kicad_pcb"), other = dir.file("other.bin");
    auto end = inChild([&]() -> std::string {
        auto read = fileio::readWholeFile(path);  // installs the handler
        if (!read || !read->isMapped()) return "not mapped";
        int fd = ::open(other.c_str(), O_RDONLY);
        void* p = ::mmap(nullptr, 128u << 10, PROT_READ, MAP_PRIVATE, fd, 0);
        if (p == MAP_FAILED) return "mmap failed";
        if (::truncate(other.c_str(), 0) != 0) return "truncate failed";
        volatile const char* c = static_cast<const char*>(p);
        return std::string(1, c[100000]);
    });
#ifdef __SANITIZE_ADDRESS__
    EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 1) << "status " << end.status << " " << end.text;
#else
    EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == SIGBUS) << "status " << end.status << " " << end.text;
#endif
    EXPECT_EQ(end.text, "");  // the read never completed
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

TEST(ReadWholeFile, ReasonIsLowerCaseThroughout) {
    EXPECT_EQ(fileio::PathError("read", "/x", EREMOTEIO).text(), "read /x: remote i/o error");
    EXPECT_EQ(fileio::PathError("stat", "/x", 123456).text(), "stat /x: unknown error 123456");
}

}  // namespace
