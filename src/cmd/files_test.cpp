#include "cmd/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/harness.h"
#include "support/pipe_rescue.h"

namespace {

using cmd::collectFiles;
using cmd::fileEntry;
using cmd::isEDAFile;
using testsupport::TempDir;

std::vector<std::string> names(const std::vector<fileEntry>& files) {
    std::vector<std::string> n;
    for (const auto& f : files) n.push_back(f.name);
    return n;
}

TEST(IsEDAFile, ExtensionOfTheLastElementInAnyCase) {
    struct Case {
        const char* name;
        bool want;
    };
    const Case cases[] = {
        {"board.kicad_pcb", true},  {"Board.KiCad_PCB", true}, {"TOP.PcbDoc", true},   {"BOARD.SCHDOC", true},
        {"design.tar.brd", true},   {"x.kicad_pro", true},     {"x.kicad_sch", true},  {"x.kicad_mod", true},
        {"x.kicad_sym", true},      {"x.kicad_wks", true},     {"x.sch", true},        {"x.prjpcb", true},
        {"x.pcblib", true},         {"x.schlib", true},        {"x.cvg", true},        {"bom.CSV", true},
        {"dir/sub/top.brd", true},  {".brd", true},            {"Makefile", false},    {"brd", false},
        {"notes.", false},          {"notes.txt", false},      {"a.brd.txt", false},   {"a.brd/notes", false},
        {"dir.brd/Makefile", false}, {"", false},              {"x.kicad_pcbx", false}, {"x.kicad", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isEDAFile(c.name), c.want) << c.name;
}

TEST(CollectFiles, FolderKeepsEDAFilesAndReportsOthers) {
    TempDir dir;
    dir.write("a.kicad_pcb", std::string("pcb\0bytes\n", 10));
    dir.write("b.txt", "text");
    dir.write(".hidden.kicad_pcb", "hidden");
    dir.write("src/inner.kicad_sch", "never visited");
    std::filesystem::create_directory(dir.file("folder.brd"));  // a folder with an EDA name is still a folder

    std::ostringstream err;
    auto files = collectFiles(dir.path(), err);
    ASSERT_TRUE(files) << files.error().text();
    ASSERT_EQ(names(*files), std::vector<std::string>{"a.kicad_pcb"});
    EXPECT_EQ((*files)[0].data.view(), std::string("pcb\0bytes\n", 10));
    EXPECT_EQ(err.str(), "Skipped 1 non-EDA file(s): b.txt\n\n");
}

TEST(CollectFiles, SkippedNamesCannotDriveTheTerminal) {
    // A cloned folder names its own files: OSC retitling, a C1 CSI, an ESC
    // behind a byte that is no UTF-8, a line break that would forge a line.
    TempDir dir;
    dir.write("a.brd", "board");
    dir.write("notes\x1b]0;TITLE\x07.txt", "");
    dir.write("c1\xc2\x9b" "31m.txt", "");
    dir.write("bad\xff\x1b[2J.txt", "");
    dir.write("line\nforged.txt", "");
    dir.write("c\xe2\x82.txt", "");  // a character cut short: its lead byte would swallow the dot

    std::ostringstream err;
    auto files = collectFiles(dir.path(), err);
    ASSERT_TRUE(files) << files.error().text();
    EXPECT_EQ(names(*files), std::vector<std::string>{"a.brd"});
    EXPECT_EQ(err.str(),
              "Skipped 5 non-EDA file(s): bad\\xff\\x1b[2J.txt, c1\\u009b31m.txt, c\\xe2\\x82.txt, line\\nforged.txt, "
              "notes\\x1b]0;TITLE\\x07.txt\n\n");
}

TEST(CollectFiles, ByteOrderForCollectedAndSkippedNames) {
    TempDir dir;
    dir.write("notes.txt", "n");
    dir.write("README.md", "r");
    dir.write("b.csv", "3");
    dir.write("a.brd", "2");
    dir.write("B.sch", "1");
    dir.write("_x.cvg", "4");

    std::ostringstream err;
    auto files = collectFiles(dir.path() + "/", err);  // a trailing slash names the same folder
    ASSERT_TRUE(files) << files.error().text();
    EXPECT_EQ(names(*files), (std::vector<std::string>{"B.sch", "_x.cvg", "a.brd", "b.csv"}));
    EXPECT_EQ(err.str(), "Skipped 2 non-EDA file(s): README.md, notes.txt\n\n");
}

TEST(CollectFiles, FolderWithoutEDAFiles) {
    TempDir dir;
    std::ostringstream err;
    auto empty = collectFiles(dir.path(), err);
    ASSERT_TRUE(empty) << empty.error().text();
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(err.str(), "");  // nothing skipped, nothing written

    dir.write("notes.txt", "n");
    auto none = collectFiles(dir.path(), err);
    ASSERT_TRUE(none) << none.error().text();
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(err.str(), "Skipped 1 non-EDA file(s): notes.txt\n\n");
}

TEST(CollectFiles, SingleFileIsTakenWhateverItsExtension) {
    TempDir dir;
    dir.write("notes.txt", "plain notes");
    std::ostringstream err;

    auto files = collectFiles(dir.file("notes.txt"), err);
    ASSERT_TRUE(files) << files.error().text();
    ASSERT_EQ(files->size(), 1u);
    EXPECT_EQ((*files)[0].name, "notes.txt");
    EXPECT_EQ((*files)[0].data.view(), "plain notes");

    // A relative path with a leading ./ yields the bare name.
    std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    auto rel = collectFiles("./notes.txt", err);
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(rel) << rel.error().text();
    EXPECT_EQ(names(*rel), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(err.str(), "");
}

TEST(CollectFiles, ReadsWholeContentsOfLargeAndUnsizedFiles) {
    TempDir dir;
    std::string big(6 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) ^ (i >> 9));
    dir.write("big.kicad_pcb", big);
    dir.write("empty.kicad_sch", "");
    std::ostringstream err;
    auto files = collectFiles(dir.path(), err);
    ASSERT_TRUE(files) << files.error().text();
    ASSERT_EQ(files->size(), 2u);
    EXPECT_TRUE((*files)[0].data.view() == big);  // read through its own mapping
    EXPECT_EQ((*files)[1].data.view(), "");

    // A file whose size the file system does not report (0) is still read whole.
    auto proc = collectFiles("/proc/self/status", err);
    ASSERT_TRUE(proc) << proc.error().text();
    ASSERT_EQ(proc->size(), 1u);
    EXPECT_EQ((*proc)[0].name, "status");
    EXPECT_TRUE((*proc)[0].data.view().starts_with("Name:"));
    EXPECT_NE((*proc)[0].data.view().find("VmRSS"), std::string::npos);
}

TEST(CollectFiles, SymbolicLinks) {
    TempDir dir;
    dir.write("real/top.kicad_pcb", "pcb");
    dir.write("real/notes.txt", "n");
    std::filesystem::create_directory_symlink(dir.file("real"), dir.file("linked"));

    // A link given as the path is followed and collected as the folder.
    std::ostringstream err;
    auto files = collectFiles(dir.file("linked"), err);
    ASSERT_TRUE(files) << files.error().text();
    EXPECT_EQ(names(*files), std::vector<std::string>{"top.kicad_pcb"});
    EXPECT_EQ(err.str(), "Skipped 1 non-EDA file(s): notes.txt\n\n");

    // Inside a folder, a link to a folder is an entry of its own type (not a
    // folder): with an EDA name it is read, which fails and ends collection.
    std::filesystem::create_directory_symlink(dir.file("real"), dir.file("real/zlink.brd"));
    std::ostringstream err2;
    auto failed = collectFiles(dir.file("real"), err2);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "read " + dir.file("real/zlink.brd") + ": is a directory");
    EXPECT_EQ(err2.str(), "");  // no Skipped line after a failure

    // A link to a file inside the folder is read through.
    TempDir other;
    other.write("x.sch", "schematic");
    std::filesystem::create_symlink(other.file("x.sch"), dir.file("top.sch"));
    std::ostringstream err3;
    auto linkedFile = collectFiles(dir.path(), err3);
    ASSERT_TRUE(linkedFile) << linkedFile.error().text();
    ASSERT_EQ(names(*linkedFile), std::vector<std::string>{"top.sch"});
    EXPECT_EQ((*linkedFile)[0].data.view(), "schematic");
}

// Inside a folder, a named pipe would hold the command up (waiting for a
// writer that never comes) and a device may never end: neither is read, so
// a cloned folder cannot hang the command.
TEST(CollectFiles, PipesAndDevicesInAFolderAreRefusedNotRead) {
    struct Case {
        const char* name;
        const char* entry;  // created in the folder
        bool pipe;          // a named pipe; otherwise a link to /dev/null
        std::string wantReason;
        std::string shownEntry;  // the entry's name in the error; the same when empty
    };
    const Case cases[] = {
        {"pipe", "pipe.kicad_pcb", true, "not a regular file (named pipe)"},
        {"device link", "null.brd", false, "not a regular file (character device)"},
        // The folder chose the name: a line feed in it stays on the report's
        // one line.
        {"pipe with a line feed in its name", "evil\nUpdated trellisfab at x.kicad_pcb", true,
         "not a regular file (named pipe)", "evil\\nUpdated trellisfab at x.kicad_pcb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("a.sch", "first");
        const std::string entry = dir.file(c.entry);
        if (c.pipe) {
            ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
        } else {
            std::filesystem::create_symlink("/dev/null", entry);
        }
        testsupport::PipeRescue rescue(entry);
        std::ostringstream err;
        auto files = collectFiles(dir.path(), err);
        EXPECT_FALSE(rescue.fired()) << "the reader waited on the pipe";
        ASSERT_FALSE(files);
        const std::string shown = c.shownEntry.empty() ? entry : dir.file(c.shownEntry);
        EXPECT_EQ(files.error().text(), "open " + shown + ": " + c.wantReason);
        ASSERT_NE(files.error().as<cmd::PathError>(), nullptr);
        EXPECT_EQ(err.str(), "");
    }
}

// A path the user names is read whatever its kind: the null device gives
// one empty file, a pipe (the shell's <(...)) is read to its end.
TEST(CollectFiles, APathNamedDirectlyIsReadWhateverItsKind) {
    std::ostringstream err;
    auto null = collectFiles("/dev/null", err);
    ASSERT_TRUE(null) << null.error().text();
    ASSERT_EQ(names(*null), std::vector<std::string>{"null"});
    EXPECT_EQ((*null)[0].data.view(), "");

    TempDir dir;
    const std::string fifo = dir.file("design.pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // More than one read's worth, written in pieces, so the reader must keep
    // reading until the writer closes.
    const std::string want = std::string(200000, 'x') + "end";
    std::thread writer([&] {
        int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        for (size_t off = 0; off < want.size();) {
            ssize_t n = ::write(fd, want.data() + off, std::min<size_t>(want.size() - off, 7000));
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        ::close(fd);
    });
    auto piped = collectFiles(fifo, err);
    writer.join();
    ASSERT_TRUE(piped) << piped.error().text();
    ASSERT_EQ(names(*piped), std::vector<std::string>{"design.pipe"});
    EXPECT_EQ((*piped)[0].data.view(), want);
    EXPECT_EQ(err.str(), "");
}

TEST(CollectFiles, OperatingSystemErrorsNameOperationPathAndReason) {
    TempDir dir;
    std::ostringstream err;
    auto missing = collectFiles(dir.file("missing"), err);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "stat " + dir.file("missing") + ": no such file or directory");
    const auto* pe = missing.error().as<cmd::PathError>();
    ASSERT_NE(pe, nullptr);
    EXPECT_EQ(pe->Errno, ENOENT);

    auto notDir = collectFiles(dir.file("missing") + "/x", err);
    ASSERT_FALSE(notDir);
    EXPECT_EQ(notDir.error().text(), "stat " + dir.file("missing") + "/x: no such file or directory");

    if (geteuid() != 0) {  // permissions do not stop root
        dir.write("locked/a.brd", "x");
        dir.write("closed.brd", "x");
        ::chmod(dir.file("closed.brd").c_str(), 0);
        auto closed = collectFiles(dir.file("closed.brd"), err);
        ASSERT_FALSE(closed);
        EXPECT_EQ(closed.error().text(), "open " + dir.file("closed.brd") + ": permission denied");
        ::chmod(dir.file("locked").c_str(), 0);
        auto locked = collectFiles(dir.file("locked"), err);
        ASSERT_FALSE(locked);
        EXPECT_EQ(locked.error().text(), "open " + dir.file("locked") + ": permission denied");
    }
    EXPECT_EQ(err.str(), "");
}

}  // namespace
