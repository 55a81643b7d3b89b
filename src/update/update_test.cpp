#include "update/update.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/harness.h"
#include "support/raw_http_server.h"
#include "support/release_server.h"
#include "support/tls_server.h"
#include "http/exchange.h"
#include "update/elf.h"

// POSIX leaves the declaration of environ to the program; spawnChild passes it on so the child
// gets this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Asset;
using testsupport::checksumLine;
using testsupport::ReleaseServer;
using testsupport::sha256Hex;
using testsupport::readFile;
using testsupport::TempDir;

const std::string kDownloading = "Downloading trellisfab for linux/amd64...\n";
// These are the request paths the server records when a run uses server.baseURL().
const std::string kBinaryPath = "/releases/latest/linux/amd64/trellisfab";
const std::string kSumsPath = "/releases/latest/SHA256SUMS";

// Writes content with exactly these mode bits (special bits included, umask ignored).
void writeFile(const std::string& path, const std::string& content, mode_t mode) {
    ::unlink(path.c_str());  // an earlier build may be read-only
    // O_EXCL makes the open fail if the name still exists, so the content goes into a new inode
    // and not into a file that may be in use.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    // Comes after the write, because Linux clears set-user-ID and set-group-ID bits when an
    // unprivileged process writes to a file. fchmod also ignores the umask, which a mode given to
    // open would not.
    ASSERT_EQ(::fchmod(fd, mode), 0);
    ::close(fd);
}

struct stat statOf(const std::string& path) {
    struct stat st {};
    // lstat describes a link itself and not the file behind it.
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// The mask keeps the set-ID and sticky bits besides the nine access bits, so a test can see
// whether an update dropped them.
mode_t modeOf(const std::string& path) { return statOf(path).st_mode & 07777; }

// Temporary downloads left in a folder.
std::vector<std::string> leftovers(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().starts_with(".trellisfab-update-")) out.push_back(e.path().filename());
    return out;
}

// The smallest program this machine runs that prints text and exits 0: an
// ELF header, one loadable segment, and the code that calls write(1, text)
// and exit(0), as a linker would lay them out (x86-64).
std::string tinyProgram(const std::string& text, uint16_t machine = EM_X86_64, unsigned char elfClass = ELFCLASS64) {
    constexpr uint64_t kBase = 0x400000;
    constexpr size_t kCode = sizeof(Elf64_Ehdr) + sizeof(Elf64_Phdr);
    const unsigned char call[] = {
        0xb8, 1, 0, 0, 0,              // mov eax, 1 (write)
        0xbf, 1, 0, 0, 0,              // mov edi, 1
        0x48, 0x8d, 0x35, 16, 0, 0, 0, // lea rsi, [rip + 16]: the text after this code
        0xba, static_cast<unsigned char>(text.size()), 0, 0, 0,  // mov edx, length
        0x0f, 0x05,                    // syscall
        0xb8, 60, 0, 0, 0,             // mov eax, 60 (exit)
        0x31, 0xff,                    // xor edi, edi
        0x0f, 0x05,                    // syscall
    };
    Elf64_Ehdr h{};
    std::memcpy(h.e_ident, ELFMAG, SELFMAG);
    h.e_ident[EI_CLASS] = elfClass;
    h.e_ident[EI_DATA] = ELFDATA2LSB;
    h.e_ident[EI_VERSION] = EV_CURRENT;
    h.e_type = ET_EXEC;
    h.e_machine = machine;
    h.e_version = EV_CURRENT;
    h.e_entry = kBase + kCode;
    h.e_phoff = sizeof(Elf64_Ehdr);
    h.e_ehsize = sizeof(Elf64_Ehdr);
    h.e_phentsize = sizeof(Elf64_Phdr);
    h.e_phnum = 1;
    Elf64_Phdr ph{};
    ph.p_type = PT_LOAD;
    ph.p_flags = PF_R | PF_X;
    ph.p_vaddr = ph.p_paddr = kBase;
    ph.p_filesz = ph.p_memsz = kCode + sizeof call + text.size();
    ph.p_align = 0x1000;
    std::string out(reinterpret_cast<const char*>(&h), sizeof h);
    out.append(reinterpret_cast<const char*>(&ph), sizeof ph);
    out.append(reinterpret_cast<const char*>(call), sizeof call);
    return out + text;
}

// A runnable build that prints its name; the padding (past what the program
// loads) makes it span many chunks and differ from every other build in
// every stretch of bytes.
std::string makeBuild(const std::string& name, size_t size) {
    std::string s = tinyProgram(name + "\n");
    s.resize(size, name[0]);
    return s;
}

std::string upper(std::string s) {
    // toupper is undefined for negative values other than EOF, hence the cast to unsigned char.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::vector<std::string> paths(const std::vector<testsupport::ReleaseHit>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.path);
    return out;
}

// ---------------------------------------------------------------- child processes

// Starts the update child with default handling of the ending signals (a
// test runner may have them ignored), standard error into errFile.
pid_t spawnChild(const std::vector<std::string>& args, const std::string& errFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> words{TRELLISFAB_UPDATE_CHILD_EXE};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Returns the raw wait status, to be read with WIFEXITED, WIFSIGNALED and the like. A wait
// interrupted by a signal is started again.
int waitChild(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// popen hands path to the shell as a command line, so it must not contain spaces or characters
// special to the shell. The result is what the build prints, or empty if it could not be started.
std::string runInstalled(const std::string& path) {
    std::string out;
    if (FILE* p = ::popen(path.c_str(), "r")) {
        char buf[256];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// ---------------------------------------------------------------- findChecksum

TEST(FindChecksum, FirstFieldOfTheFirstLineNamingTheEntry) {
    struct Case {
        const char* list;
        const char* want;
        const char* os = "linux";
        const char* arch = "amd64";
    };
    // The lists cover the choice of line and the choice of field separately.
    // "trellisfab-linux-amd" and a name split over two lines do not match, since the full name
    // must stand within one line. A line holding just the name returns the name itself, because it
    // is the first field.
    const Case cases[] = {
        {"aaa  trellisfab-linux-amd64\n", "aaa"},
        {"bbb  trellisfab-linux-arm64\nccc  trellisfab-darwin-amd64\naaa  trellisfab-linux-amd64\n", "aaa"},
        {"aaa  trellisfab-linux-amd64\nbbb  trellisfab-linux-amd64\n", "aaa"},
        {"aaa  trellisfab-linux-amd64.sig\nbbb  trellisfab-linux-amd64\n", "aaa"},  // a longer name counts
        {"aaa  old-trellisfab-linux-amd64\n", "aaa"},
        {"aaa *trellisfab-linux-amd64\r\nbbb  x\r\n", "aaa"},
        {"aaa\ttrellisfab-linux-amd64", "aaa"},  // no final line feed
        {" \t aaa   trellisfab-linux-amd64  \n", "aaa"},
        {"trellisfab-linux-amd64\n", "trellisfab-linux-amd64"},
        {"AAA  trellisfab-linux-amd64\n", "AAA"},  // returned as written; the caller compares exactly
        {"aaa  trellisfab-linux-amd\n", ""},
        {"aaa  TRELLISFAB-LINUX-AMD64\n", ""},
        {"aaa  trellisfab-linux-\namd64\n", ""},
        {"aaa  trellisfab-linux-amd64\n", "", "linux", "arm64"},
        {"aaa  trellisfab-linux-arm64\n", "aaa", "linux", "arm64"},
        {"", ""},
        {"\n\r\n", ""},
    };
    // PrintToString shows tabs and line feeds as escapes, so a failing list can be told from the
    // others.
    for (const auto& c : cases)
        EXPECT_EQ(update::findChecksum(c.list, c.os, c.arch), c.want) << testing::PrintToString(c.list);
}

TEST(ReleaseURLs, BelowTheBase) {
    EXPECT_EQ(update::executableURL("https://r.example/releases/latest"),
              "https://r.example/releases/latest/linux/amd64/trellisfab");
    EXPECT_EQ(update::checksumListURL("https://r.example/releases/latest"), "https://r.example/releases/latest/SHA256SUMS");
}

TEST(ExecutablePath, IsTheRunningFileWithoutLinks) {
    auto path = update::executablePath();
    ASSERT_TRUE(path) << path.error().text();
    // canonical resolves links, so an unchanged path proves that none was left in it.
    EXPECT_EQ(fs::canonical(*path).string(), *path);
    struct stat mine {}, reported {};
    ASSERT_EQ(::stat("/proc/self/exe", &mine), 0);
    ASSERT_EQ(::stat(path->c_str(), &reported), 0);
    // Device and inode together identify a file, so this checks that the path leads to the running
    // program and not to a copy.
    EXPECT_EQ(mine.st_dev, reported.st_dev);
    EXPECT_EQ(mine.st_ino, reported.st_ino);
}

// ---------------------------------------------------------------- installLatest

class Update : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder must exist before writeFile can create the build in it.
        fs::create_directory(bin());
        writeFile(exe, oldBuild, 0755);
    }

    std::string bin() const { return dir.file("bin"); }

    util::Status run(const std::string& path) {
        std::ostringstream err;
        auto st = update::installLatest(server.baseURL(), path, err);
        errText = err.str();
        return st;
    }

    std::string successLines(const std::string& path) const {
        // runUpdate names the resolved target, so the expected path is resolved in the same way,
        // links in the temporary folder's own path included.
        return kDownloading + "Checksum verified.\n" + "Updated trellisfab at " + fs::canonical(path).string() + "\n";
    }

    // Members are initialised in the order of declaration; exe is built from dir, so dir must stay
    // ahead of it.
    TempDir dir;
    ReleaseServer server;
    std::string exe = dir.file("bin/trellisfab");
    std::string errText;
    const std::string oldBuild = makeBuild("old", 4096);
    const std::string newBuild = makeBuild("new", 300 * 1024);
};

TEST_F(Update, TwoRunsInARowBothDownloadAndReplace) {
    server.publish(newBuild);
    // The second round starts with the new build already installed and must still fetch both
    // files.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        server.clearHits();
        // The download exists beside the old file before the rename, so the two cannot share an
        // inode number. A changed number therefore shows a replacement and not a rewrite in place.
        ino_t before = statOf(exe).st_ino;
        auto st = run(exe);
        ASSERT_TRUE(st) << st.error().text();
        EXPECT_EQ(errText, successLines(exe));
        EXPECT_EQ(readFile(exe), newBuild);
        EXPECT_NE(statOf(exe).st_ino, before);  // replaced even when it is the same build
        EXPECT_EQ(modeOf(exe), 0755u);
        EXPECT_EQ(leftovers(bin()), std::vector<std::string>{});
        auto hits = server.hits();
        EXPECT_EQ(paths(hits), (std::vector<std::string>{kBinaryPath, kSumsPath}));
        // Release downloads must carry no login, so no request may have an Authorization header.
        for (const auto& h : hits) EXPECT_FALSE(h.authorization) << h.path;
    }
}

TEST_F(Update, FollowsRedirects) {
    Asset moved;
    moved.status = 302;
    // A Location without a host is resolved against the URL that was asked for, so the second
    // request goes to the same server.
    moved.location = "/mirror/trellisfab";
    server.serveBinary(moved);
    Asset mirror;
    mirror.body = newBuild;
    server.serve("/mirror/trellisfab", mirror);
    Asset sums;
    sums.body = checksumLine(newBuild);
    server.serveChecksums(sums);

    auto st = run(exe);
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_EQ(readFile(exe), newBuild);
    // The checksum list is still requested below the release base, not below the mirror the
    // executable came from.
    EXPECT_EQ(paths(server.hits()), (std::vector<std::string>{kBinaryPath, "/mirror/trellisfab", kSumsPath}));
}

TEST_F(Update, ThroughSymbolicLinksReplacesTheTargetAndKeepsTheLinks) {
    // links/trellisfab -> tf2 -> ../realdir/trellisfab, where realdir -> bin.
    fs::create_directory(dir.file("links"));
    // A relative link target is read from the folder that holds the link, so "bin" here means the
    // bin folder beside realdir.
    fs::create_directory_symlink("bin", dir.file("realdir"));
    fs::create_symlink("../realdir/trellisfab", dir.file("links/tf2"));
    fs::create_symlink("tf2", dir.file("links/trellisfab"));
    server.publish(newBuild);

    auto st = run(dir.file("links/trellisfab"));
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_EQ(errText, successLines(exe));  // names the real file, not the link
    // exe is the path through the real folder, so this shows that the file at the end of the chain
    // was replaced.
    EXPECT_EQ(readFile(exe), newBuild);
    EXPECT_EQ(fs::read_symlink(dir.file("links/trellisfab")), "tf2");
    EXPECT_EQ(fs::read_symlink(dir.file("links/tf2")), "../realdir/trellisfab");
    EXPECT_EQ(fs::read_symlink(dir.file("realdir")), "bin");
    EXPECT_EQ(leftovers(bin()), std::vector<std::string>{});
    // The temporary file belongs beside the real file; the folder with the links must not be left
    // with one either.
    EXPECT_EQ(leftovers(dir.file("links")), std::vector<std::string>{});
}

TEST_F(Update, KeepsOnlyTheNineAccessBits) {
    struct Case {
        mode_t installed, want;
    };
    // Each pair is the installed mode and what is left after & 0777, so 06555 gives 0555. The
    // cases without write permission also show that replacing a file needs write access to its
    // folder, not to the file.
    const Case cases[] = {{04755, 0755}, {02750, 0750}, {01700, 0700}, {06555, 0555}, {0500, 0500}};
    server.publish(newBuild);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.installed);
        writeFile(exe, oldBuild, c.installed);
        // Makes sure the special bits were really set; a file system that drops them would
        // otherwise let the test pass without testing anything.
        ASSERT_EQ(modeOf(exe), c.installed);
        auto st = run(exe);
        ASSERT_TRUE(st) << st.error().text();
        EXPECT_EQ(modeOf(exe), c.want);
        EXPECT_EQ(readFile(exe), newBuild);
    }
}

TEST_F(Update, FailuresLeaveTheInstalledBuildAndNoDownload) {
    const std::string good = sha256Hex(newBuild);
    auto asset = [](int status, std::string body) {
        Asset a;
        a.status = status;
        a.body = std::move(body);
        return a;
    };
    auto cut = [](std::string body, size_t after) {
        Asset a;
        a.body = std::move(body);
        a.cutAfter = after;
        a.chunkBytes = 4096;
        return a;
    };
    Asset loop = asset(302, "");
    loop.location = kBinaryPath;
    auto verification = [&](const std::string& expected) {
        return "checksum verification failed\n  expected: " + expected + "\n  actual:   " + good;
    };

    struct Case {
        const char* name;
        Asset binary;
        Asset sums;
        std::string want;
        bool sumsFetched;
    };
    const Case cases[] = {
        {"executable 404", asset(404, "missing"), asset(200, checksumLine(newBuild)), "download failed with status 404", false},
        {"executable 201", asset(201, newBuild), asset(200, checksumLine(newBuild)), "download failed with status 201", false},
        {"redirect loop", loop, asset(200, checksumLine(newBuild)),
         "failed to download binary: Get \"" + server.url() + kBinaryPath + "\": stopped after 10 redirects", false},
        {"executable cut short", cut(newBuild, 100 * 1024), asset(200, checksumLine(newBuild)),
         "failed to write binary: unexpected EOF", false},
        {"checksum list 404", asset(200, newBuild), asset(404, checksumLine(newBuild)),
         "checksum download failed with status 404", true},
        {"checksum list cut short", asset(200, newBuild), cut(checksumLine(newBuild), 10),
         "failed to read checksums: unexpected EOF", true},
        {"checksum list too large", asset(200, newBuild),
         asset(200, std::string(update::kMaxChecksumListBytes, '#') + "\n" + checksumLine(newBuild)),
         "failed to read checksums: the answer (status 200) is larger than the 1 MiB limit; it was not read to its end", true},
        {"no entry for the build", asset(200, newBuild),
         asset(200, good + "  trellisfab-linux-arm64\n" + good + "  trellisfab-darwin-amd64\n"),
         "no checksum entry found for linux/amd64", true},
        {"uppercase digest", asset(200, newBuild), asset(200, upper(good) + "  trellisfab-linux-amd64\n"),
         verification(upper(good)), true},
        {"longer name listed first", asset(200, newBuild),
         asset(200, sha256Hex("sig") + "  trellisfab-linux-amd64.sig\n" + good + "  trellisfab-linux-amd64\n"),
         verification(sha256Hex("sig")), true},
        {"digest of another build", asset(200, newBuild), asset(200, checksumLine(oldBuild)),
         verification(sha256Hex(oldBuild)), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.serveBinary(c.binary);
        server.serveChecksums(c.sums);
        server.clearHits();
        ino_t before = statOf(exe).st_ino;

        auto st = run(exe);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().text(), c.want);
        EXPECT_EQ(errText, kDownloading);
        EXPECT_EQ(readFile(exe), oldBuild);
        EXPECT_EQ(statOf(exe).st_ino, before);
        EXPECT_EQ(modeOf(exe), 0755u);
        EXPECT_EQ(leftovers(bin()), std::vector<std::string>{});
        auto hits = paths(server.hits());
        EXPECT_EQ(std::count(hits.begin(), hits.end(), kSumsPath), c.sumsFetched ? 1 : 0);
    }
}

TEST_F(Update, NoAnswerFromTheReleaseServer) {
    const std::string port = std::to_string(testsupport::closedPort());

    std::ostringstream err;
    auto st = update::installLatest("http://127.0.0.1:" + port + "/r", exe, err);
    ASSERT_FALSE(st);
    const auto* outer = st.error().as<util::WrappedError>();
    ASSERT_NE(outer, nullptr) << st.error().text();
    EXPECT_EQ(outer->prefix(), "failed to download binary");
    const auto* noAnswer = st.error().find<http::ExchangeError>();
    ASSERT_NE(noAnswer, nullptr) << st.error().text();
    EXPECT_EQ(noAnswer->URL, "http://127.0.0.1:" + port + "/r/linux/amd64/trellisfab");
    // The words of the API client for the same failure.
    EXPECT_EQ(st.error().text(), "failed to download binary: Get \"http://127.0.0.1:" + port +
                                     "/r/linux/amd64/trellisfab\": dial tcp 127.0.0.1:" + port +
                                     ": connect: connection refused");
    EXPECT_EQ(readFile(exe), oldBuild);
    EXPECT_EQ(leftovers(bin()), std::vector<std::string>{});
}

// A proxy that cannot be reached is named as the proxy, in the words the
// API client uses for it.
TEST_F(Update, ARefusedProxyIsNamedAsTheProxy) {
    server.publish(newBuild);
    const std::string proxy = "127.0.0.1:" + std::to_string(testsupport::closedPort());
    auto r = testsupport::runExe({server.baseURL(), exe},
                                 {.env = {{"http_proxy", "http://" + proxy}}, .exe = TRELLISFAB_UPDATE_CHILD_EXE});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err, kDownloading + "Error: failed to download binary: Get \"" + server.url() + kBinaryPath +
                         "\": proxyconnect tcp: dial tcp " + proxy + ": connect: connection refused\n");
    EXPECT_TRUE(server.hits().empty());
    EXPECT_EQ(readFile(exe), oldBuild);
}

// A release location that sends more than any build could be: stopped at
// the limit, nothing installed, nothing left behind.
TEST_F(Update, ABuildAnnouncedPastTheLimitIsNotDownloaded) {
    testsupport::RawServer huge([](const testsupport::RawServer::Conn& c) {
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(update::kMaxBuildBytes + 1) + "\r\n\r\n";
        if (!c.send(head)) return;
        const std::string block(64 * 1024, '#');
        for (int i = 0; i < 64 && c.send(block); ++i) {
        }
    });
    std::ostringstream err;
    auto st = update::installLatest(huge.url() + "/r", exe, err);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "failed to write binary: the answer (status 200) is larger than the 512 MiB limit; it was not read to its end");
    EXPECT_EQ(readFile(exe), oldBuild);
    EXPECT_EQ(leftovers(bin()), std::vector<std::string>{});
    EXPECT_EQ(huge.connections(), 1);  // the checksum list was not asked for
}

// Once on https, a redirect to plain http would let anyone on the path swap
// the build and the checksum list alike: refused before anything is fetched
// there. A redirect that stays on https is followed.
TEST_F(Update, ARedirectFromHTTPSToHTTPIsRefused) {
    server.publish(newBuild);
    fs::create_directory(dir.file("tls-down"));
    fs::create_directory(dir.file("tls-up"));
    const std::string downgrade = server.url() + kBinaryPath;
    testsupport::TLSServer down(dir.file("tls-down"), {{kBinaryPath, downgrade}});
    testsupport::TLSServer up(dir.file("tls-up"), {{kBinaryPath, "/mirror/trellisfab"}});
    const std::string updater = TRELLISFAB_UPDATE_CHILD_EXE;

    auto r = testsupport::runExe({down.url() + "/releases/latest", exe},
                                 {.env = {{"SSL_CERT_FILE", down.certFile()}}, .exe = updater});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err, kDownloading + "Error: failed to download binary: Get \"" + down.url() + kBinaryPath +
                         "\": refused redirect from https to \"" + downgrade + "\"\n");
    EXPECT_TRUE(server.hits().empty());
    EXPECT_EQ(readFile(exe), oldBuild);
    EXPECT_EQ(leftovers(bin()), std::vector<std::string>{});

    // The https mirror answers "ok" for the build and the list alike: the
    // download went through, and only the list's content fails.
    r = testsupport::runExe({up.url() + "/releases/latest", exe}, {.env = {{"SSL_CERT_FILE", up.certFile()}}, .exe = updater});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err, kDownloading + "Error: no checksum entry found for linux/amd64\n");
    EXPECT_EQ(readFile(exe), oldBuild);
    EXPECT_EQ(leftovers(bin()), std::vector<std::string>{});
}

TEST_F(Update, MissingExecutableIsNotResolved) {
    std::ostringstream err;
    auto st = update::installLatest(server.baseURL(), dir.file("bin/absent"), err);
    ASSERT_FALSE(st);
    const auto* outer = st.error().as<util::WrappedError>();
    ASSERT_NE(outer, nullptr) << st.error().text();
    EXPECT_EQ(outer->prefix(), "could not resolve executable path");
    EXPECT_EQ(err.str(), "");
    EXPECT_TRUE(server.hits().empty());
}

TEST_F(Update, RefusesAnExecutableThatAPackageOwns) {
    server.publish(newBuild);
    // A package database beside the executable: other packages' lists, one
    // of them naming a neighbour of the executable and its folder only.
    const std::string info = dir.file("dpkg-info");
    fs::create_directory(info);
    const std::string real = fs::canonical(exe).string();
    std::ofstream(info + "/coreutils.list") << "/.\n/usr/bin/ls\n";
    std::ofstream(info + "/neighbour:amd64.list") << "/.\n" << fs::canonical(bin()).string() << "\n" << real << "x\n";
    std::ofstream(info + "/notes.md5sums") << "0000  " << real.substr(1) << "\n";  // not a list
    fs::create_directory(dir.file("links"));
    fs::create_symlink(real, dir.file("links/trellisfab"));

    auto update = [&](const std::string& path) {
        std::ostringstream err;
        auto st = update::installLatest(server.baseURL(), path, err, info);
        errText = err.str();
        return st;
    };
    // Not owned: the update goes ahead.
    auto st = update(exe);
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_EQ(readFile(exe), newBuild);

    // Owned, under the real path or under the link it was started through:
    // refused before anything is fetched or written.
    struct Case {
        const char* name;
        std::string listed, run;
    };
    const Case cases[] = {
        {"real path listed", real, exe},
        {"real path listed, run through a link", real, dir.file("links/trellisfab")},
        {"link listed", dir.file("links/trellisfab"), dir.file("links/trellisfab")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(exe, oldBuild, 0755);
        std::ofstream(info + "/trellisfab.list") << "/.\n/usr\n/usr/bin\n" << c.listed << "\n/usr/share/doc/trellisfab\n";
        server.clearHits();
        ino_t before = statOf(exe).st_ino;
        st = update(c.run);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().text(),
                  "trellisfab was installed by the system package manager; update it with apt (or your package "
                  "manager) instead");
        EXPECT_EQ(errText, "");
        EXPECT_TRUE(server.hits().empty());
        EXPECT_EQ(readFile(exe), oldBuild);
        EXPECT_EQ(statOf(exe).st_ino, before);
        EXPECT_EQ(leftovers(bin()), std::vector<std::string>{});
    }
    EXPECT_EQ(update::owningPackage(dir.file("links/trellisfab"), info), "trellisfab");
    EXPECT_EQ(update::owningPackage(real, dir.file("no-such-folder")), std::nullopt);
}

TEST(PackageOwner, TheClientsOwnListIsReadBeforeTheOthers) {
    // Which list answered shows only when several name the path: here every
    // list does, so the answer is the first list read. A system holds
    // thousands of lists; the client's own is the likely one.
    testsupport::TempDir dir;
    const std::string path = "/usr/bin/trellisfab";
    dir.write("info/trellisfab.list", "/.\n/usr/bin\n" + path + "\n");
    for (int i = 0; i < 32; ++i) dir.write("info/other" + std::to_string(i) + ":amd64.list", "/.\n" + path + "\n");
    EXPECT_EQ(update::owningPackage(path, dir.file("info")), "trellisfab");

    // Without it, the scan of the rest still finds an owner.
    fs::remove(dir.file("info/trellisfab.list"));
    auto other = update::owningPackage(path, dir.file("info"));
    ASSERT_TRUE(other.has_value());
    EXPECT_TRUE(other->starts_with("other")) << *other;
    EXPECT_EQ(other->find(':'), std::string::npos) << *other;
    EXPECT_EQ(update::owningPackage("/usr/bin/trellisfab-devserver", dir.file("info")), std::nullopt);
}

TEST_F(Update, FolderThatCannotBeWrittenDownloadsNothing) {
    server.publish(newBuild);
    // An unprivileged user must be able to pass through the outer folder, so that the missing
    // write permission on bin is what makes the update fail.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(bin().c_str(), 0555), 0);
    if (::geteuid() != 0) {
        auto st = run(exe);
        ASSERT_FALSE(st);
        const auto* outer = st.error().as<util::WrappedError>();
        ASSERT_NE(outer, nullptr) << st.error().text();
        EXPECT_EQ(outer->prefix(), "failed to create temp file");
        EXPECT_EQ(errText, kDownloading);
    } else {
        // Root may write anywhere: run the update as an unprivileged user.
        const std::string errFile = dir.file("child.err");
        pid_t pid = spawnChild({"--uid", "65534", server.baseURL(), exe}, errFile);
        ASSERT_GT(pid, 0);
        int status = waitChild(pid);
        ASSERT_TRUE(WIFEXITED(status));
        // The child uses exit code 77 to say that it could not change the user, in which case
        // nothing was tested and the test is skipped.
        if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot switch to uid 65534: " << readFile(errFile);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        std::string out = readFile(errFile);
        // The file name ends in a random number, so the text up to that number and the reason
        // after it are compared separately.
        const std::string want = kDownloading + "Error: failed to create temp file: open " +
                                 fs::canonical(bin()).string() + "/.trellisfab-update-";
        EXPECT_EQ(out.substr(0, want.size()), want);
        EXPECT_TRUE(out.ends_with(": permission denied\n")) << out;
    }
    // The temporary file is created before the first request, so a folder without write permission
    // costs no download.
    EXPECT_TRUE(server.hits().empty());
    EXPECT_EQ(readFile(exe), oldBuild);
    EXPECT_EQ(leftovers(bin()), std::vector<std::string>{});
}

TEST_F(Update, InterruptDuringTheDownloadRemovesTheTemporaryFile) {
    Asset slow;
    slow.body = newBuild;
    slow.chunkBytes = 4096;
    slow.chunkDelay = 20ms;  // about 1.5 s for the whole build
    server.serveBinary(slow);
    Asset sums;
    sums.body = checksumLine(newBuild);
    server.serveChecksums(sums);

    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        server.clearHits();
        pid_t pid = spawnChild({server.baseURL(), exe}, dir.file("child.err"));
        ASSERT_GT(pid, 0);
        // Wait until the temporary file exists and the build is being sent.
        auto sending = [&] {
            auto h = paths(server.hits());
            return !leftovers(bin()).empty() && std::count(h.begin(), h.end(), kBinaryPath) > 0;
        };
        bool downloading = false;
        for (auto end = std::chrono::steady_clock::now() + 20s; !downloading && std::chrono::steady_clock::now() < end;)
            if (!(downloading = sending())) std::this_thread::sleep_for(2ms);
        std::this_thread::sleep_for(50ms);  // a few chunks into the body
        ::kill(pid, sig);
        int status = waitChild(pid);
        ASSERT_TRUE(downloading) << readFile(dir.file("child.err"));
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "wait status " << status;
        EXPECT_EQ(leftovers(bin()), std::vector<std::string>{});
        EXPECT_EQ(readFile(exe), oldBuild);
    }
}

TEST_F(Update, KilledAtAnyMomentLeavesTheOldOrTheNewBuildWhole) {
    const std::string oldOne = makeBuild("old", 1 << 20);
    const std::string newOne = makeBuild("new", 1 << 20);
    Asset slow;
    slow.body = newOne;
    slow.chunkBytes = 32 * 1024;
    slow.chunkDelay = 3ms;  // 32 chunks: about a tenth of a second
    server.serveBinary(slow);
    Asset sums;
    sums.body = checksumLine(newOne);
    server.serveChecksums(sums);
    const std::string errFile = dir.file("child.err");

    // Undisturbed runs set the span in which the kills fall: most land in
    // the download, some after the rename. The median of several, as the
    // first run of a process on a busy machine can take several times as
    // long as the rest.
    std::vector<long long> spans;
    pid_t pid = 0;
    for (int i = 0; i < 5; ++i) {
        writeFile(exe, oldOne, 0755);
        auto start = std::chrono::steady_clock::now();
        pid = spawnChild({server.baseURL(), exe}, errFile);
        ASSERT_GT(pid, 0);
        int status = waitChild(pid);
        spans.push_back(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(errFile);
        ASSERT_EQ(readFile(exe), newOne);
    }
    std::sort(spans.begin(), spans.end());
    const std::chrono::microseconds span(spans[spans.size() / 2]);

    // A fixed seed, printed, so that a failure can be replayed.
    constexpr unsigned kSeed = 20261216;
    std::cerr << "kill moments: seed " << kSeed << ", span " << span.count() << " us\n";
    RecordProperty("seed", static_cast<int>(kSeed));
    std::mt19937 rng(kSeed);
    std::uniform_int_distribution<long> when(0, span.count() * 13 / 10);
    int sawOld = 0, sawNew = 0;
    for (int i = 0; i < 60; ++i) {
        SCOPED_TRACE(i);
        writeFile(exe, oldOne, 0755);
        for (const auto& name : leftovers(bin())) fs::remove(bin() + "/" + name);  // SIGKILL leaves them
        pid = spawnChild({server.baseURL(), exe}, errFile);
        ASSERT_GT(pid, 0);
        // Every tenth kill comes late, so that finished updates are seen even
        // when the machine slows down after the calibration.
        std::this_thread::sleep_for(std::chrono::microseconds(i % 10 == 9 ? span.count() * 3 : when(rng)));
        ::kill(pid, SIGKILL);
        waitChild(pid);

        std::string installed = readFile(exe);
        ASSERT_TRUE(installed == oldOne || installed == newOne)
            << "installed file is neither build: " << installed.size() << " bytes";
        EXPECT_EQ(modeOf(exe), 0755u);
        const bool isNew = installed == newOne;
        EXPECT_EQ(runInstalled(exe), isNew ? "new\n" : "old\n");
        (isNew ? sawNew : sawOld)++;
    }
    RecordProperty("old", sawOld);
    RecordProperty("new", sawNew);
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 0);
}

// A checksum list that matches its file says nothing about what the file
// is: an empty file, a page or another processor's build is not installed.
TEST_F(Update, ADownloadThatIsNoExecutableForThisMachineIsRefused) {
    std::string elf32 = tinyProgram("x\n", EM_X86_64, ELFCLASS32);
    std::string object = makeBuild("o", 4096);
    object[offsetof(Elf64_Ehdr, e_type)] = ET_REL;
    const struct {
        const char* name;
        std::string build;
        std::string reason;
    } cases[] = {
        {"empty", "", "the file is empty"},
        {"a page", "<html>Not here</html>\n", "it has no ELF header"},
        {"a shell script", "#!/bin/sh\necho new\n", "it has no ELF header"},
        {"header cut short", std::string(ELFMAG) + std::string(20, '\x02'), "its ELF header is cut short"},
        {"32-bit", elf32, "it is not a 64-bit little-endian ELF file"},
        {"an object file", object, "it is an ELF file but no executable"},
        {"another processor", tinyProgram("x\n", EM_AARCH64), "it is built for another processor (ELF machine 183)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.publish(c.build);
        auto st = run(exe);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().text(), "the download is not an executable for linux/amd64: " + c.reason);
        EXPECT_EQ(errText, kDownloading + "Checksum verified.\n");
        EXPECT_EQ(readFile(exe), oldBuild);
        EXPECT_EQ(leftovers(bin()), std::vector<std::string>{});
    }
    EXPECT_EQ(update::notAnExecutableReason(newBuild), "");
    EXPECT_EQ(runInstalled(exe), "old\n") << "the test's own builds run";
}

// Downloads that runs killed by SIGKILL left beside the executable go on
// the next run; one that a running update holds stays.
TEST_F(Update, DownloadsOfKilledRunsAreRemovedByTheNextRun) {
    server.publish(newBuild);
    writeFile(bin() + "/.trellisfab-update-12345", "part of an old download", 0600);
    writeFile(bin() + "/.trellisfab-update-777", "", 0600);
    writeFile(bin() + "/.trellisfab-update-held", "not a name the update makes", 0600);
    const std::string live = bin() + "/.trellisfab-update-4242";
    writeFile(live, "another run's download", 0600);
    int fd = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

    auto st = run(exe);
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_EQ(readFile(exe), newBuild);
    auto left = leftovers(bin());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".trellisfab-update-4242", ".trellisfab-update-held"}));
    ::close(fd);
    ASSERT_TRUE(run(exe));
    EXPECT_EQ(leftovers(bin()), std::vector<std::string>{".trellisfab-update-held"});
}

}  // namespace
