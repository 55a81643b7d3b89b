#include "credentials/credentials.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/fixtures.h"
#include "support/pipe_rescue.h"

namespace {

using credentials::Credentials;
using testsupport::TempDir;

// Umask set for one test.
class ScopedUmask {
public:
    // umask installs the new mask and returns the previous one, so a single call both sets and
    // saves. The mask belongs to the whole process, hence the restore in the destructor.
    explicit ScopedUmask(mode_t m) : old_(umask(m)) {}
    ~ScopedUmask() { umask(old_); }

private:
    mode_t old_;
};

// Names in dir without "." and "..", sorted because readdir promises no order. A folder that
// cannot be opened gives an empty list.
std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class CredentialsFile : public ::testing::Test {
protected:
    TempDir tmp;
    std::string dir() const { return tmp.file("cfg/trellisfab"); }
    std::string file() const { return tmp.file("cfg/trellisfab/credentials.json"); }
    void writeRaw(const std::string& content) {
        ASSERT_EQ(mkdir((tmp.file("cfg")).c_str(), 0700), 0);
        ASSERT_EQ(mkdir(dir().c_str(), 0700), 0);
        testsupport::writeFile(file(), content, 0600);
    }
};

TEST_F(CredentialsFile, PathIsInTheConfigurationFolder) { EXPECT_EQ(credentials::Path(dir()), file()); }

TEST_F(CredentialsFile, SaveWritesTheFileLayout) {
    struct Case {
        const char* name;
        Credentials c;
        std::string want;
    };
    const Case cases[] = {
        {"login url left out when empty",
         {1, "tok", "https://api.example.com", "", ""},
         "{\n"
         "  \"version\": 1,\n"
         "  \"token\": \"tok\",\n"
         "  \"api_url\": \"https://api.example.com\",\n"
         "  \"workspace\": \"\"\n"
         "}\n"},
        {"all keys, HTML characters escaped",
         {1, "a.b.c", "https://api.example.com/?a=1&b=<2>", "https://login.example.com", "team"},
         "{\n"
         "  \"version\": 1,\n"
         "  \"token\": \"a.b.c\",\n"
         "  \"api_url\": \"https://api.example.com/?a=1\\u0026b=\\u003c2\\u003e\",\n"
         "  \"login_url\": \"https://login.example.com\",\n"
         "  \"workspace\": \"team\"\n"
         "}\n"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(credentials::Save(dir(), c.c)) << c.name;
        EXPECT_EQ(testsupport::readFile(file()), c.want) << c.name;
        auto back = credentials::Load(dir());
        ASSERT_TRUE(back && back->has_value()) << c.name;
        const Credentials& got = **back;
        EXPECT_EQ(got.Version, c.c.Version);
        EXPECT_EQ(got.Token, c.c.Token);
        EXPECT_EQ(got.APIURL, c.c.APIURL) << c.name;
        EXPECT_EQ(got.LoginURL, c.c.LoginURL);
        EXPECT_EQ(got.Workspace, c.c.Workspace);
    }
    EXPECT_EQ(listDir(dir()), std::vector<std::string>{"credentials.json"}) << "temporary files left behind";
}

TEST(CredentialsPermissions, NewFoldersAre0700AndNewFile0600UnderHome) {
    TempDir tmp;
    const std::string dir = tmp.file("home/.config/trellisfab");
    ScopedUmask mask(022);
    ASSERT_EQ(mkdir((tmp.file("home")).c_str(), 0755), 0);
    ASSERT_TRUE(credentials::Save(dir, {1, "t", "u", "", ""}));
    EXPECT_EQ(testsupport::permBits(tmp.file("home/.config")), 0700u);
    EXPECT_EQ(testsupport::permBits(dir), 0700u);
    EXPECT_EQ(testsupport::permBits(credentials::Path(dir)), 0600u);
    EXPECT_EQ(testsupport::permBits(tmp.file("home")), 0755u) << "existing folder changed";
}

TEST(CredentialsPermissions, UmaskRemovesFurtherBits) {
    // Only the owner's bits are left to remove, and without them only the
    // superuser can still write into the folder.
    if (geteuid() != 0) GTEST_SKIP() << "needs to run as root";
    TempDir tmp;
    const std::string dir = tmp.file("cfg/trellisfab");
    ScopedUmask mask(0277);  // leaves only the owner's read (and search) bits
    ASSERT_TRUE(credentials::Save(dir, {1, "t", "u", "", ""}));
    EXPECT_EQ(testsupport::permBits(dir), 0500u);
    EXPECT_EQ(testsupport::permBits(credentials::Path(dir)), 0400u);
    chmod((tmp.file("cfg/trellisfab")).c_str(), 0700);
    chmod((tmp.file("cfg")).c_str(), 0700);
}

// The file holds a bearer token: whatever mode an existing file had, the
// new one is readable by its owner alone. The folder keeps its mode.
TEST_F(CredentialsFile, SaveWritesTheFileOwnerOnlyOverAnyExistingMode) {
    writeRaw("{}");
    ASSERT_EQ(chmod(dir().c_str(), 0751), 0);
    ScopedUmask mask(022);
    for (mode_t before : {0666, 0644, 0640, 0400, 0600}) {
        SCOPED_TRACE(before);
        ASSERT_EQ(chmod(file().c_str(), before), 0);
        ASSERT_TRUE(credentials::Save(dir(), {1, "new", "u", "", ""}));
        EXPECT_EQ(testsupport::permBits(file()), 0600u);
        auto back = credentials::Load(dir());
        ASSERT_TRUE(back && back->has_value());
        EXPECT_EQ((*back)->Token, "new");
    }
    EXPECT_EQ(testsupport::permBits(dir()), 0751u);
}

TEST_F(CredentialsFile, LoadDecodesAnyObject) {
    struct Case {
        const char* name;
        std::string content;
        Credentials want;
    };
    const Case cases[] = {
        {"null is an empty record", "null", {}},
        {"white space and unknown keys", " \n{ \"token\" : \"t\",\n\"extra\": {\"x\": [1, 2]}, \"version\": 3 }\n\n",
         {3, "t", "", "", ""}},
        {"null members keep zero values", R"({"version": null, "api_url": null, "workspace": "w"})", {0, "", "", "", "w"}},
        {"escapes", R"({"api_url": "https://a/?x=1\u0026y=2", "login_url": "https://l"})",
         {0, "", "https://a/?x=1&y=2", "https://l", ""}},
    };
    for (const auto& c : cases) {
        TempDir t;
        ASSERT_EQ(mkdir((t.file("trellisfab")).c_str(), 0700), 0);
        testsupport::writeFile(t.file("trellisfab/credentials.json"), c.content);
        auto got = credentials::Load(t.file("trellisfab"));
        ASSERT_TRUE(got) << c.name << ": " << got.error().text();
        ASSERT_TRUE(got->has_value()) << c.name;
        EXPECT_EQ((*got)->Version, c.want.Version) << c.name;
        EXPECT_EQ((*got)->Token, c.want.Token) << c.name;
        EXPECT_EQ((*got)->APIURL, c.want.APIURL) << c.name;
        EXPECT_EQ((*got)->LoginURL, c.want.LoginURL) << c.name;
        EXPECT_EQ((*got)->Workspace, c.want.Workspace) << c.name;
    }
}

TEST_F(CredentialsFile, LoadRejectsWhatIsNotOneObjectOfTheRightKinds) {
    const std::pair<const char*, std::string> cases[] = {
        {"two objects", R"({"token": "a"} {"token": "b"})"},
        {"number api_url", R"({"api_url": 5})"},
        {"text version", R"({"version": "1"})"},
        {"fractional version", R"({"version": 1.5})"},
        {"list", "[]"},
        {"empty file", ""},
        {"not JSON", "token=abc"},
        {"truncated", R"({"token": "ab)"},
    };
    for (const auto& [name, content] : cases) {
        TempDir t;
        ASSERT_EQ(mkdir((t.file("trellisfab")).c_str(), 0700), 0);
        testsupport::writeFile(t.file("trellisfab/credentials.json"), content);
        auto got = credentials::Load(t.file("trellisfab"));
        ASSERT_FALSE(got) << name;
        EXPECT_FALSE(got.error().text().empty()) << name;
        EXPECT_EQ(got.error().cause(), nullptr) << name << ": store errors are not wrapped";
    }
}

TEST_F(CredentialsFile, MissingFileIsNoRecordAndNoError) {
    auto got = credentials::Load(dir());
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->has_value());
    EXPECT_TRUE(credentials::Delete(dir()));
    EXPECT_FALSE(testsupport::exists(tmp.file("cfg"))) << "Delete created something";
}

TEST_F(CredentialsFile, ReadFailuresOtherThanMissingAreErrors) {
    // The file's place is taken by a folder.
    ASSERT_EQ(mkdir((tmp.file("cfg")).c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir().c_str(), 0700), 0);
    ASSERT_EQ(mkdir(file().c_str(), 0700), 0);
    auto got = credentials::Load(dir());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "read " + file() + ": is a directory");

    // The configuration folder is a regular file.
    TempDir t;
    testsupport::writeFile(t.file("plain"), "x");
    got = credentials::Load(t.file("plain/trellisfab"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "open " + t.file("plain/trellisfab/credentials.json") + ": not a directory");
}

// A named pipe at the file's place would make every command wait for a
// writer; a device may never end. Neither is read, and the endpoint lookup
// ignores them like any unreadable file.
TEST_F(CredentialsFile, PipesAndDevicesAreRefusedNotRead) {
    ASSERT_EQ(mkdir((tmp.file("cfg")).c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir().c_str(), 0700), 0);
    for (bool pipe : {true, false}) {
        SCOPED_TRACE(pipe ? "named pipe" : "link to a device");
        unlink(file().c_str());
        if (pipe) {
            ASSERT_EQ(mkfifo(file().c_str(), 0600), 0);
        } else {
            ASSERT_EQ(symlink("/dev/null", file().c_str()), 0);
        }
        testsupport::PipeRescue rescue(file());
        auto got = credentials::Load(dir());
        EXPECT_EQ(credentials::storedField(dir(), "api_url"), "");
        EXPECT_FALSE(rescue.fired()) << "a reader waited on the pipe";
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().text(), "open " + file() + ": not a regular file");
    }
}

TEST_F(CredentialsFile, SaveFailuresLeaveNothingHalfWritten) {
    // Folder cannot be created: its parent is a file.
    testsupport::writeFile(tmp.file("cfg"), "x");
    auto st = credentials::Save(dir(), {1, "t", "u", "", ""});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "mkdir " + tmp.file("cfg") + ": not a directory");
    ASSERT_EQ(unlink((tmp.file("cfg")).c_str()), 0);

    // The file's place is taken by a non-empty folder: the rename fails and
    // the temporary file is removed.
    ASSERT_EQ(mkdir((tmp.file("cfg")).c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir().c_str(), 0700), 0);
    ASSERT_EQ(mkdir(file().c_str(), 0700), 0);
    testsupport::writeFile(file() + "/inner", "x");
    st = credentials::Save(dir(), {1, "t", "u", "", ""});
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().text().starts_with("rename ")) << st.error().text();
    EXPECT_NE(st.error().text().find(file()), std::string::npos) << st.error().text();
    EXPECT_EQ(listDir(dir()), std::vector<std::string>{"credentials.json"});
}

TEST_F(CredentialsFile, DeleteRemovesOnlyTheFile) {
    ASSERT_TRUE(credentials::Save(dir(), {1, "t", "u", "", ""}));
    ASSERT_TRUE(credentials::Delete(dir()));
    EXPECT_FALSE(testsupport::exists(file()));
    EXPECT_TRUE(testsupport::exists(dir()));
    EXPECT_TRUE(credentials::Delete(dir())) << "second delete";

    ASSERT_EQ(mkdir(file().c_str(), 0700), 0);
    testsupport::writeFile(file() + "/inner", "x");
    auto st = credentials::Delete(dir());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "remove " + file() + ": is a directory");
}

// A reader never sees a partly written file while another process replaces
// it again and again with contents of different lengths.
TEST_F(CredentialsFile, ReaderNeverSeesAPartialFile) {
    const Credentials shortRec{1, "s", "https://a", "", ""};
    const Credentials longRec{1, std::string(20000, 'x') + ".payload.sig", "https://api.example.com/long/path",
                              "https://login.example.com", "workspace-name"};
    ASSERT_TRUE(credentials::Save(dir(), shortRec));

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        for (int i = 0; i < 400; ++i) {
            if (!credentials::Save(dir(), i % 2 ? shortRec : longRec)) _exit(2);
            if (i == 0) close(ready[1]);
        }
        _exit(0);
    }
    close(ready[1]);
    char b;
    ASSERT_EQ(read(ready[0], &b, 1), 0);  // the child's first save is done
    close(ready[0]);

    int reads = 0, longSeen = 0, shortSeen = 0;
    int status = 0;
    for (;;) {
        pid_t done = waitpid(child, &status, WNOHANG);
        auto got = credentials::Load(dir());
        ASSERT_TRUE(got) << "read " << reads << ": " << got.error().text();
        ASSERT_TRUE(got->has_value());
        const Credentials& c = **got;
        if (c.Token == shortRec.Token) {
            EXPECT_EQ(c.APIURL, shortRec.APIURL);
            EXPECT_EQ(c.LoginURL, "");
            ++shortSeen;
        } else {
            ASSERT_EQ(c.Token, longRec.Token);
            EXPECT_EQ(c.APIURL, longRec.APIURL);
            EXPECT_EQ(c.Workspace, longRec.Workspace);
            ++longSeen;
        }
        ++reads;
        if (done == child) break;
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_GT(longSeen + shortSeen, 0);
    EXPECT_EQ(listDir(dir()), std::vector<std::string>{"credentials.json"});
}

TEST(StoredField, UnreadableFileGivesEmptyText) {
    TempDir tmp;
    // The credentials path is a folder: reading fails.
    ASSERT_EQ(mkdir((tmp.file("trellisfab")).c_str(), 0700), 0);
    ASSERT_EQ(mkdir((tmp.file("trellisfab/credentials.json")).c_str(), 0700), 0);
    EXPECT_EQ(credentials::storedField(tmp.file("trellisfab"), "api_url"), "");
}

}  // namespace

namespace {

// Copies of the token that a run killed while saving left behind: the next
// save and a logout remove them, while the copy a live save holds stays.
TEST_F(CredentialsFile, StaleCopiesGoOnTheNextSaveAndOnLogout) {
    ASSERT_TRUE(credentials::Save(dir(), {1, "t", "u", "", ""}));
    auto plantStale = [&] {
        testsupport::writeFile(dir() + "/.credentials.json.aB3xYz", "{\"token\":\"old\"}", 0600);
        testsupport::writeFile(dir() + "/.credentials.json.Q9w2E7", "{\"token\":\"older\"}", 0600);
    };
    // Names that are no copies of this file are not touched.
    testsupport::writeFile(dir() + "/.credentials.json.toolong1", "x", 0600);
    testsupport::writeFile(dir() + "/.config.json.aB3xYz", "x", 0600);
    const std::vector<std::string> others{".config.json.aB3xYz", ".credentials.json.toolong1"};

    plantStale();
    ASSERT_TRUE(credentials::Save(dir(), {1, "t2", "u", "", ""}));
    std::vector<std::string> want = others;
    want.push_back("credentials.json");
    EXPECT_EQ(listDir(dir()), want);
    EXPECT_EQ(credentials::Load(dir()).value()->Token, "t2");

    plantStale();
    ASSERT_TRUE(credentials::Delete(dir()));
    EXPECT_EQ(listDir(dir()), others);

    // A copy that a running save holds (locked) is left to that save.
    const std::string live = dir() + "/.credentials.json.L1v3aa";
    testsupport::writeFile(live, "{}", 0600);
    int fd = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    ASSERT_TRUE(credentials::Save(dir(), {1, "t3", "u", "", ""}));
    EXPECT_TRUE(testsupport::exists(live));
    ::close(fd);
    ASSERT_TRUE(credentials::Save(dir(), {1, "t4", "u", "", ""}));
    EXPECT_FALSE(testsupport::exists(live));
}

// Another user who may write the folder or the file could plant the API
// URL the token goes to: such a file is not read, and the error says which
// mode to set.
TEST_F(CredentialsFile, FilesOthersMayWriteAreNotRead) {
    ASSERT_TRUE(credentials::Save(dir(), {1, "t", "https://stored", "", ""}));
    const struct {
        std::string path;
        mode_t mode;
        std::string shown;  // "" when the file is read
    } cases[] = {
        {"cfg/trellisfab", 0777, "refusing to read FILE: DIR may be written by other users (mode 0777); set its mode to 0700"},
        {"cfg/trellisfab", 0722, "refusing to read FILE: DIR may be written by other users (mode 0722); set its mode to 0700"},
        {"cfg/trellisfab", 0755, ""},
        {"cfg/trellisfab/credentials.json", 0666,
         "refusing to read FILE: may be written by other users (mode 0666); set its mode to 0600"},
        {"cfg/trellisfab/credentials.json", 0644, ""},
        {"cfg", 0777, "refusing to read FILE: CFG may be written by other users (mode 0777); set its mode to 0755"},
        // Sticky, as /tmp is: others cannot replace the folder below.
        {"cfg", 01777, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.mode));
        const std::string path = tmp.file(c.path);
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        auto loaded = credentials::Load(dir());
        const std::string field = credentials::storedField(dir(), "api_url");
        ::chmod(path.c_str(), before.st_mode & 07777);
        if (c.shown.empty()) {
            ASSERT_TRUE(loaded) << loaded.error().text();
            EXPECT_EQ(field, "https://stored");
            continue;
        }
        std::string want = c.shown;
        for (auto [from, to] : {std::pair<std::string, std::string>{"FILE", file()}, {"DIR", dir()}, {"CFG", tmp.file("cfg")}})
            if (auto at = want.find(from); at != std::string::npos) want.replace(at, from.size(), to);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().text(), want);
        EXPECT_EQ(field, "") << "the endpoint falls back instead";
    }
}

// Group-writable is fine for the user's own group, not for another.
TEST_F(CredentialsFile, GroupWritableOnlyForTheUsersOwnGroup) {
    ASSERT_TRUE(credentials::Save(dir(), {1, "t", "u", "", ""}));
    ASSERT_EQ(::chmod(dir().c_str(), 0770), 0);
    EXPECT_TRUE(credentials::Load(dir())) << "the user's own group";
    if (::getuid() != 0) GTEST_SKIP() << "giving the folder another group needs root";
    ASSERT_EQ(::chown(dir().c_str(), static_cast<uid_t>(-1), 65534), 0);
    auto loaded = credentials::Load(dir());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().text(),
              "refusing to read " + file() + ": " + dir() + " may be written by other users (mode 0770); set its mode to 0700");
    ASSERT_EQ(::chmod(dir().c_str(), 0750), 0);
    EXPECT_TRUE(credentials::Load(dir())) << "readable by that group, not writable";
}

}  // namespace
