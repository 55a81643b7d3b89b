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

// Design files as KiCad and Altium write them, cut to what places a sheet.
std::string kicad7Sheet(const std::string& file) {
    return "  (sheet (at 101.6 50.8) (size 25.4 12.7) (fields_autoplaced)\n"
           "    (uuid 5c0b1b6c-4d7a-4a54-9a8b-0d3c3a7c1f10)\n"
           "    (property \"Sheetname\" \"s\" (at 101.6 50.0884 0) (effects (font (size 1.27 1.27)) (justify left bottom)))\n"
           "    (property \"Sheetfile\" \"" + file + "\" (at 101.6 64.0846 0) (effects (font (size 1.27 1.27)) (justify left top)))\n"
           "  )\n";
}
std::string kicadSchematic(const std::string& sheets = "") {
    return "(kicad_sch (version 20230121) (generator eeschema)\n  (uuid 1d9c1e0f-6a55-4fb4-8b0a-1a6a2d33c3b1)\n  (paper \"A4\")\n" +
           sheets + ")\n";
}
std::string kicad6FrenchSchematic(const std::string& file) {
    return "(kicad_sch (version 20211123) (generator eeschema)\n  (uuid 9538e4ed-27e6-4c37-b989-9859dc0d49e8)\n"
           "  (sheet (at 332.74 191.77) (size 50.8 52.07)\n    (uuid 00000000-0000-0000-0000-000047d80202)\n"
           "    (property \"Nom feuille\" \"io\" (id 0) (at 332.74 191.0075 0))\n"
           "    (property \"Fichier de feuille\" \"" + file + "\" (id 1) (at 332.74 244.4501 0))\n  )\n)\n";
}
std::string kicad5Schematic(const std::string& file) {
    return "EESchema Schematic File Version 4\nEELAYER 30 0\nEELAYER END\n$Descr A4 11693 8268\n$EndDescr\n"
           "$Sheet\nS 5000 3000 1500 1000\nU 5C9A1234\nF0 \"Power\" 60\nF1 \"" + file + "\" 60\n$EndSheet\n$EndSCHEMATC\n";
}

std::vector<std::string> paths(const cmd::Collection& c) {
    std::vector<std::string> out;
    for (const auto& f : c.files) out.push_back(f.path + " (" + f.name + ", " + f.reason + ")");
    return out;
}

TEST(CollectDesign, FollowsReferencesIntoSubFolders) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> want;
        std::string err;
    };
    const Case cases[] = {
        {"KiCad 7: sheets in a sub-folder, a sheet's own sheet relative to it, a sheet used twice",
         {{"top.kicad_pro", "{}"},
          {"top.kicad_sch", kicadSchematic(kicad7Sheet("sheets/power.kicad_sch") + kicad7Sheet("sheets/power.kicad_sch") +
                                           kicad7Sheet("./local.kicad_sch"))},
          {"local.kicad_sch", kicadSchematic(kicad7Sheet("top.kicad_sch"))},  // a cycle back to the root
          {"top.kicad_pcb", "(kicad_pcb)"},
          {"sheets/power.kicad_sch", kicadSchematic(kicad7Sheet("usb/usb.kicad_sch"))},
          {"sheets/usb/usb.kicad_sch", kicadSchematic()},
          {"sheets/unused.kicad_sch", kicadSchematic()}},
         {"local.kicad_sch (local.kicad_sch, sheet of top.kicad_sch)", "top.kicad_pcb (top.kicad_pcb, board)",
          "top.kicad_pro (top.kicad_pro, project)", "top.kicad_sch (top.kicad_sch, root schematic)",
          "sheets/power.kicad_sch (power.kicad_sch, sheet of top.kicad_sch)",
          "sheets/usb/usb.kicad_sch (usb.kicad_sch, sheet of sheets/power.kicad_sch)"},
         "Including 2 file(s) from sub-folders: sheets/power.kicad_sch, sheets/usb/usb.kicad_sch\n"},
        {"KiCad 6: the sheet file field in French",
         {{"top.kicad_sch", kicad6FrenchSchematic("sous/io.kicad_sch")}, {"sous/io.kicad_sch", kicadSchematic()}},
         {"top.kicad_sch (top.kicad_sch, root schematic)", "sous/io.kicad_sch (io.kicad_sch, sheet of top.kicad_sch)"},
         "Including 1 file(s) from sub-folders: sous/io.kicad_sch\n"},
        {"KiCad 5: $Sheet blocks",
         {{"top.sch", kicad5Schematic("sheets/power.sch")}, {"sheets/power.sch", "EESchema Schematic File Version 4\n"}},
         {"top.sch (top.sch, root schematic)", "sheets/power.sch (power.sch, sheet of top.sch)"},
         "Including 1 file(s) from sub-folders: sheets/power.sch\n"},
        {"Altium: documents in sub-folders, Windows separators and case, documents nothing takes left alone wherever they lie",
         {{"board.PrjPcb", "[Design]\r\nVersion=1.0\r\n\r\n[Document1]\r\nDocumentPath=Sheets\\Power.SchDoc\r\n\r\n"
                           "[Document2]\r\nDocumentPath=BOARD\\board.pcbdoc\r\n\r\n[Document3]\r\nDocumentPath=Out.OutJob\r\n"
                           "\r\n[Document4]\r\nDocumentPath=top.schdoc\r\n\r\n[Document5]\r\nDocumentPath=..\\Shared\\Release.OutJob\r\n"},
          {"Top.SchDoc", "binary"},
          {"Sheets/Power.SchDoc", "binary"},
          {"Board/Board.PcbDoc", "binary"}},
         {"Top.SchDoc (Top.SchDoc, document of board.PrjPcb)", "board.PrjPcb (board.PrjPcb, project)",
          "Board/Board.PcbDoc (Board.PcbDoc, document of board.PrjPcb)", "Sheets/Power.SchDoc (Power.SchDoc, document of board.PrjPcb)"},
         "Including 2 file(s) from sub-folders: Board/Board.PcbDoc, Sheets/Power.SchDoc\n"},
        {"KiCad's autosave and lock files are skipped like other files",
         {{"top.kicad_sch", kicadSchematic()}, {"_autosave-top.kicad_sch", kicadSchematic()},
          {"~top.kicad_sch.lck", "lock"}, {"_autosave-top.kicad_pcb", "(kicad_pcb)"}, {"top.kicad_sch-bak", "old"}},
         {"top.kicad_sch (top.kicad_sch, root schematic)"},
         "Skipped 4 non-EDA file(s): _autosave-top.kicad_pcb, _autosave-top.kicad_sch, top.kicad_sch-bak, ~top.kicad_sch.lck\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const auto& [name, text] : c.files) dir.write(name, text);
        std::ostringstream err;
        auto got = cmd::collectDesign(dir.path(), "", err);
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(paths(*got), c.want);
        EXPECT_EQ(err.str(), c.err);
    }
}

TEST(CollectDesign, StopsBeforeUploadingWhatCannotBeTheDesign) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::string link;  // sheets/escape.kicad_sch -> this, when not empty
        std::string want;  // after the folder's path
    };
    const std::string hostile = "evil\x1b]0;owned\x07\n.kicad_sch";
    const Case cases[] = {
        {"a missing sheet", {{"top.kicad_sch", kicadSchematic(kicad7Sheet("sheets/gone.kicad_sch"))}}, "",
         "sheets/gone.kicad_sch, named by top.kicad_sch, does not exist"},
        {"a sheet above the folder", {{"top.kicad_sch", kicadSchematic(kicad7Sheet("../x.kicad_sch"))}}, "",
         "../x.kicad_sch, named by top.kicad_sch, lies outside DIR"},
        {"an absolute sheet", {{"top.kicad_sch", kicadSchematic(kicad7Sheet("/etc/x.kicad_sch"))}}, "",
         "/etc/x.kicad_sch, named by top.kicad_sch, lies outside DIR"},
        {"a sub-folder's sheet climbing out",
         {{"top.kicad_sch", kicadSchematic(kicad7Sheet("a/b.kicad_sch"))}, {"a/b.kicad_sch", kicadSchematic(kicad7Sheet("../../c.kicad_sch"))}},
         "", "../../c.kicad_sch, named by a/b.kicad_sch, lies outside DIR"},
        {"a link leading out", {{"top.kicad_sch", kicadSchematic(kicad7Sheet("sheets/escape.kicad_sch"))}}, "/etc/hostname",
         "sheets/escape.kicad_sch, named by top.kicad_sch, leads outside DIR through a symbolic link"},
        {"two sheets with one name",
         {{"top.kicad_sch", kicadSchematic(kicad7Sheet("a/power.kicad_sch") + kicad7Sheet("b/power.kicad_sch"))},
          {"a/power.kicad_sch", kicadSchematic()}, {"b/power.kicad_sch", kicadSchematic()}},
         "", "a/power.kicad_sch and b/power.kicad_sch have the same name power.kicad_sch: the platform could not tell them apart"},
        {"a hostile name is shown escaped", {{"top.kicad_sch", kicadSchematic(kicad7Sheet("evil\\u001b]0;owned\x07\\n.kicad_sch"))}}, "",
         "evilu001b]0;owned\\x07\\n.kicad_sch, named by top.kicad_sch, does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const auto& [name, text] : c.files) dir.write(name, text);
        if (!c.link.empty()) {
            std::filesystem::create_directories(dir.file("sheets"));
            std::filesystem::create_symlink(c.link, dir.file("sheets/escape.kicad_sch"));
        }
        std::ostringstream err;
        auto got = cmd::collectDesign(dir.path(), "", err);
        ASSERT_FALSE(got);
        std::string want = c.want;
        if (auto at = want.find("DIR"); at != std::string::npos) want.replace(at, 3, dir.path());
        EXPECT_EQ(got.error().text(), want);
        EXPECT_EQ(err.str(), "");  // nothing said before the stop
    }
}

// Sheets naming sheets without end (generated, or hostile) stop at the
// depth limit instead of reading the disk down to the bottom.
TEST(CollectDesign, ReferencesDeeperThanTheLimitStop) {
    TempDir dir;
    dir.write("top.kicad_sch", kicadSchematic(kicad7Sheet("d/s.kicad_sch")));
    std::string rel = "d";
    for (size_t level = 1; level <= cmd::kMaxReferenceDepth + 1; ++level) {
        dir.write(rel + "/s.kicad_sch", kicadSchematic(kicad7Sheet("d/s.kicad_sch")));
        rel += "/d";
    }
    std::ostringstream err;
    auto got = cmd::collectDesign(dir.path(), "", err);
    ASSERT_FALSE(got);
    std::string deepest = "d";
    for (size_t level = 1; level <= cmd::kMaxReferenceDepth; ++level) deepest += "/d";
    std::string namer = deepest.substr(0, deepest.size() - 2);
    EXPECT_EQ(got.error().text(), deepest + "/s.kicad_sch, named by " + namer +
                                      "/s.kicad_sch: files name each other more than 32 levels deep");

    // A chain as deep as the limit, of distinct names, is read whole.
    TempDir deep;
    deep.write("top.kicad_sch", kicadSchematic(kicad7Sheet("d/s1.kicad_sch")));
    std::string at = "d";
    for (size_t level = 1; level <= cmd::kMaxReferenceDepth; ++level) {
        const bool last = level == cmd::kMaxReferenceDepth;
        deep.write(at + "/s" + std::to_string(level) + ".kicad_sch",
                   kicadSchematic(last ? "" : kicad7Sheet("d/s" + std::to_string(level + 1) + ".kicad_sch")));
        at += "/d";
    }
    auto whole = cmd::collectDesign(deep.path(), "", err);
    ASSERT_TRUE(whole) << whole.error().text();
    EXPECT_EQ(whole->files.size(), cmd::kMaxReferenceDepth + 1);
}

TEST(CollectDesign, OneDesignAtATime) {
    // Two projects side by side, as KiCad's own demos hold them, sharing a
    // footprint library and a BOM table that neither names.
    TempDir dir;
    dir.write("amp.kicad_pro", "{}");
    dir.write("amp.kicad_sch", kicadSchematic(kicad7Sheet("stage.kicad_sch")));
    dir.write("amp.kicad_pcb", "(kicad_pcb)");
    dir.write("amp_v2.kicad_pro", "{}");
    dir.write("amp_v2.kicad_sch", kicadSchematic(kicad7Sheet("stage.kicad_sch") + kicad7Sheet("sub/extra.kicad_sch")));
    dir.write("sub/extra.kicad_sch", kicadSchematic());
    dir.write("stage.kicad_sch", kicadSchematic());
    dir.write("parts.kicad_sym", "(kicad_symbol_lib)");

    std::ostringstream err;
    auto both = cmd::collectDesign(dir.path(), "", err);
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error().text(), dir.path() + " holds 2 designs (amp, amp_v2): upload one at a time with --design NAME");

    struct Case {
        const char* design;
        std::vector<std::string> want;
        std::string err;
    };
    const Case cases[] = {
        {"amp",
         {"amp.kicad_pcb (amp.kicad_pcb, board)", "amp.kicad_pro (amp.kicad_pro, project)", "amp.kicad_sch (amp.kicad_sch, root schematic)",
          "parts.kicad_sym (parts.kicad_sym, other)", "stage.kicad_sch (stage.kicad_sch, sheet of amp.kicad_sch)"},
         "Leaving out 3 file(s) of other designs: amp_v2.kicad_pro, amp_v2.kicad_sch, sub/extra.kicad_sch\n"},
        {"amp_v2",
         {"amp_v2.kicad_pro (amp_v2.kicad_pro, project)", "amp_v2.kicad_sch (amp_v2.kicad_sch, root schematic)",
          "parts.kicad_sym (parts.kicad_sym, other)", "stage.kicad_sch (stage.kicad_sch, sheet of amp_v2.kicad_sch)",
          "sub/extra.kicad_sch (extra.kicad_sch, sheet of amp_v2.kicad_sch)"},
         "Including 1 file(s) from sub-folders: sub/extra.kicad_sch\n"
         "Leaving out 3 file(s) of other designs: amp.kicad_pcb, amp.kicad_pro, amp.kicad_sch\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.design);
        std::ostringstream e;
        auto got = cmd::collectDesign(dir.path(), c.design, e);
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(paths(*got), c.want);
        EXPECT_EQ(e.str(), c.err);
    }

    std::ostringstream e;
    auto unknown = cmd::collectDesign(dir.path(), "nope", e);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text(), "no design nope in " + dir.path() + " (designs: amp, amp_v2)");
    auto onAFile = cmd::collectDesign(dir.file("amp.kicad_sch"), "amp", e);
    ASSERT_FALSE(onAFile);
    EXPECT_EQ(onAFile.error().text(), "--design picks one design of a folder; " + dir.file("amp.kicad_sch") + " is a file");
}

TEST(CollectDesign, ASingleFileStaysOneEntryAndSaysWhatItNames) {
    TempDir dir;
    dir.write("top.kicad_sch", kicadSchematic(kicad7Sheet("sheets/power.kicad_sch") + kicad7Sheet("usb.kicad_sch")));
    std::ostringstream err;
    auto got = cmd::collectDesign(dir.file("top.kicad_sch"), "", err);
    ASSERT_TRUE(got) << got.error().text();
    ASSERT_EQ(got->files.size(), 1u);
    EXPECT_EQ(got->files[0].name, "top.kicad_sch");
    EXPECT_EQ(err.str(), "Not uploading the 2 file(s) that top.kicad_sch names: sheets/power.kicad_sch, usb.kicad_sch "
                         "(name its folder to upload them too)\n");
}

}  // namespace
