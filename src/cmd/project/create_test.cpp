// `project create`: name checks, the existing-name hints, upload, creation,
// --wait and --json.
#include <filesystem>
#include <regex>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/errors.h"
#include "cmd/project/lookup.h"
#include "support/command_fixture.h"

namespace {

using namespace commandtest;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Runs project create on a temporary folder against a stub server and checks the whole exchange:
// lookup, upload slots, file uploads, creation and, with --wait, the status polls. The fixture
// writes the folder and offers helpers that queue the usual replies, which a test must call before
// run. Expected standard error is put together from uploadLines, the creation line and this
// follow-up text, so a change in wording shows up in several tests. Pauses are recorded in sleeps,
// which lets the tests check polling and retry delays.
const std::string kFollowUp77 =
    "\nImport is processing.\nNext commands:\n  trellisfab project watch 77\n  trellisfab project show 77\n";

class ProjectCreate : public CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        design.write("a.kicad_pcb", std::string("pcb\0a", 5));
        design.write("b.kicad_sch", "sch b");
        design.write("notes.txt", "skip me");
    }
    void uploadSlots() {
        srv.on("POST", "/v1/projects/upload-urls",
               ok(R"({"sessionId":"s1","uploads":[)"
                  R"({"filename":"a.kicad_pcb","uploadUrl":")" + srv.url() + R"(/store/a","objectKey":"k/a","headers":[["Content-Type","application/octet-stream"]]},)"
                  R"({"filename":"b.kicad_sch","uploadUrl":")" + srv.url() + R"(/store/b","objectKey":"k/b","headers":[]}]})"));
        srv.on("PUT", "/store/a", ok(""));
        srv.on("PUT", "/store/b", ok(""));
    }
    void created() {
        srv.on("POST", "/v1/projects", ok(R"({"projectId":77,"revisionId":501,"statusUrl":"/v1/projects/77/status"})"));
    }
    std::string uploadLines() const {
        return "Skipped 1 non-EDA file(s): notes.txt\n\nUploading 2 file(s)...\n  uploaded a.kicad_pcb\n  uploaded b.kicad_sch\n";
    }
};

TEST_F(ProjectCreate, UploadsAndCreates) {
    srv.on("GET", "/v1/projects?workspace=my-team", ok(R"({"projects":[{"id":1,"name":"other"}]})"));
    uploadSlots();
    created();
    auto r = run({"project", "create", "my-board", design.path(), "--workspace", "my-team"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Project ID: 77\n");
    EXPECT_EQ(r.err, uploadLines() + "Project created (ID: 77, revision: 501)\n" + kFollowUp77);
    EXPECT_THAT(targets(), ElementsAre("GET /v1/projects?workspace=my-team", "POST /v1/projects/upload-urls",
                                       "PUT /store/a", "PUT /store/b", "POST /v1/projects"));
    EXPECT_THAT(bodies("POST", "/v1/projects/upload-urls"),
                ElementsAre(R"({"workspace":"my-team","files":[{"filename":"a.kicad_pcb","size":5},{"filename":"b.kicad_sch","size":5}]})"));
    EXPECT_THAT(bodies("PUT", "/store/a"), ElementsAre(std::string("pcb\0a", 5)));
    EXPECT_THAT(bodies("POST", "/v1/projects"),
                ElementsAre(R"({"name":"my-board","workspace":"my-team","files":[{"objectKey":"k/a","filename":"a.kicad_pcb"},{"objectKey":"k/b","filename":"b.kicad_sch"}]})"));
}

TEST_F(ProjectCreate, EmptyWorkspaceIsStillSent) {
    srv.on("GET", "/v1/projects", ok(R"({"projects":[]})"));  // the lookup leaves the empty slug out
    uploadSlots();
    created();
    auto r = run({"project", "create", "my-board", design.path(), "-w", "", "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"projectId\": 77,\n  \"revisionId\": 501,\n  \"statusUrl\": \"/v1/projects/77/status\"\n}\n");
    EXPECT_EQ(r.err, uploadLines() + "Project created (ID: 77, revision: 501)\n" + kFollowUp77);
    EXPECT_THAT(bodies("POST", "/v1/projects/upload-urls")[0], testing::StartsWith(R"({"workspace":"","files":)"));
    EXPECT_THAT(bodies("POST", "/v1/projects")[0], testing::StartsWith(R"({"name":"my-board","workspace":"","files":)"));
}

TEST_F(ProjectCreate, ExistingNameHints) {
    const std::string path = design.path();
    struct Case {
        const char* what;
        Reply listing;
        std::optional<Reply> creation;  // none: creation must not be reached
        std::string pathArg;
        std::string err;
        int exitCode;
    };
    const Case cases[] = {
        {"name taken in the workspace",
         ok(R"({"projects":[{"id":41,"name":"My-Board"},{"id":42,"name":"my-board"},{"id":43,"name":"my-board"}]})"),
         std::nullopt, "./kicad-project/",
         "\nProject \"my-board\" already exists (ID: 42).\n\n"
         "To upload new files as a revision:\n\n"
         "  trellisfab project revision create 42 ./kicad-project/\n\n"
         "To create a new project, choose a different name:\n\n"
         "  trellisfab project create \"my-board-v2\" ./kicad-project/\n\n"
         "Error: project name already taken\n",
         1},
        {"taken at creation",
         ok(R"({"projects":[]})"), status(409, R"({"error":"project exists","code":"ProjectAlreadyExists"})"), path,
         uploadLines() +
             "\nProject \"my-board\" already exists.\n\n"
             "To create a new project, choose a different name:\n\n"
             "  trellisfab project create \"my-board-v2\" " + path + "\n\n"
             "Error: project name already taken\n",
         1},
        {"taken at creation, plain-text answer",
         ok(R"({"projects":[]})"), status(409, "ProjectAlreadyExists\n"), path,
         uploadLines() +
             "\nProject \"my-board\" already exists.\n\n"
             "To create a new project, choose a different name:\n\n"
             "  trellisfab project create \"my-board-v2\" " + path + "\n\n"
             "Error: project name already taken\n",
         1},
        {"same name only in another workspace",
         ok(R"({"projects":[{"id":42,"name":"my-board-2"}]})"),
         ok(R"({"projectId":77,"revisionId":501})"), path,
         uploadLines() + "Project created (ID: 77, revision: 501)\n" + kFollowUp77, 0},
        {"existence check fails",
         status(502, "bad gateway"), ok(R"({"projectId":77,"revisionId":501})"), path,
         uploadLines() + "Project created (ID: 77, revision: 501)\n" + kFollowUp77, 0},
    };
    for (const auto& k : cases) {
        srv.on("GET", "/v1/projects?workspace=my-team", k.listing);
        if (k.creation) {
            uploadSlots();
            srv.on("POST", "/v1/projects", *k.creation);
        }
        auto before = srv.requests().size();
        auto r = run({"project", "create", "my-board", k.pathArg, "-w", "my-team"});
        EXPECT_EQ(r.exitCode, k.exitCode) << k.what;
        EXPECT_EQ(r.err, k.err) << k.what;
        EXPECT_EQ(r.out, k.exitCode == 0 ? "Project ID: 77\n" : "") << k.what;
        auto reqs = srv.requests();
        EXPECT_EQ(reqs.size() - before, k.creation ? 5u : 1u) << k.what;  // no upload when the name is taken
        EXPECT_THAT(srv.unusedStubs(), IsEmpty()) << k.what;
    }
}

TEST_F(ProjectCreate, WaitFollowsTheImport) {
    srv.on("GET", "/v1/projects?workspace=t", ok(R"({"projects":[]})"));
    uploadSlots();
    created();
    // The two status replies are served in order: the first poll sees "queued" and the second
    // "complete".
    srv.on("GET", "/v1/projects/77/status", ok(R"({"projectId":77,"status":"queued"})"));
    srv.on("GET", "/v1/projects/77/status", ok(R"({"projectId":77,"status":"complete"})"));
    auto r = run({"project", "create", "my-board", design.path(), "-w", "t", "--wait"}, /*stderrTTY=*/true);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Project ID: 77\n");
    // On a terminal each file's live line comes first, then its uploaded
    // line replaces it (the live lines themselves: upload_test.cpp).
    const std::regex live("(\r\33\\[K  uploading [^\r\n]*)+\r\33\\[K(?=  uploaded )");
    // A run of live lines counts as one match, so two matches mean one run per file, however many
    // progress updates were drawn.
    EXPECT_EQ(std::distance(std::sregex_iterator(r.err.begin(), r.err.end(), live), std::sregex_iterator()), 2);
    // The pattern only looks ahead at "  uploaded " without consuming it, so removing the matches
    // leaves the same upload lines as off a terminal. What remains after the creation line is the
    // import's own live line and its closing message.
    EXPECT_EQ(std::regex_replace(r.err, live, ""), uploadLines() + "Project created (ID: 77, revision: 501)\n"
                                                                   "\r\33[K| Importing... (0s)\r\33[KImport complete. (2s)\n");
    // One pause, between the two polls; it is also the 2s in the closing message.
    EXPECT_THAT(sleeps, ElementsAre(2s));
}

TEST_F(ProjectCreate, WaitEndingInFailureWritesNoResult) {
    srv.on("GET", "/v1/projects?workspace=t", ok(R"({"projects":[]})"));
    uploadSlots();
    created();
    // The null message adds nothing to the error, which stays at "import failed".
    srv.on("GET", "/v1/projects/77/status", ok(R"({"projectId":77,"status":"failed","message":null})"));
    auto r = run({"project", "create", "my-board", design.path(), "-w", "t", "--wait", "--json"});
    EXPECT_EQ(r.exitCode, 1);
    // The JSON result is held back until the import succeeds; the project ID then appears only in
    // the progress line on standard error.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, uploadLines() + "Project created (ID: 77, revision: 501)\nError: import failed\n");
}

TEST_F(ProjectCreate, RefusedNamesMakeNoRequest) {
    struct Case {
        const char* name;
        const char* err;
    };
    // The last name ends in a letter that UTF-8 writes as two bytes outside ASCII, so being a
    // letter is not enough. The empty name has a message of its own.
    const Case cases[] = {
        {"my board",
         "Error: invalid project name \"my board\": only ASCII letters, digits, hyphens, and underscores are allowed\n"},
        {"", "Error: project name cannot be empty\n"},
        {"board\xc3\xa9", "Error: invalid project name \"board\xc3\xa9\": only ASCII letters, digits, hyphens, and "
                          "underscores are allowed\n"},
    };
    for (const auto& k : cases) {
        auto r = run({"project", "create", k.name, design.path(), "-w", "t"});
        EXPECT_EQ(r.exitCode, 1) << k.name;
        EXPECT_EQ(r.err, k.err) << k.name;  // no usage text
    }
    // The name is checked before the credentials are read.
    logOut();
    // The folder is valid in both runs, so only the name decides which check stops the command: "a
    // b" fails on the name, "ok" gets as far as the credentials.
    auto bad = run({"project", "create", "a b", design.path(), "-w", "t"});
    EXPECT_THAT(bad.err, HasSubstr("invalid project name"));
    auto loggedOut = run({"project", "create", "ok", design.path(), "-w", "t"});
    EXPECT_EQ(loggedOut.exitCode, 1);
    EXPECT_THAT(loggedOut.err, testing::StartsWith("Error: not logged in"));
    // Looks at the whole test, so neither the refused names nor the logged-out runs may have sent
    // even the lookup.
    EXPECT_THAT(targets(), IsEmpty());
}

TEST_F(ProjectCreate, CollectionAndUploadFailures) {
    srv.onSticky("GET", "/v1/projects?workspace=t", ok(R"({"projects":[]})"));

    testsupport::TempDir notes;
    notes.write("notes.txt", "n");
    auto none = run({"project", "create", "b", notes.path(), "-w", "t"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.err, "Skipped 1 non-EDA file(s): notes.txt\n\nError: no EDA files found at " + notes.path() + "\n");

    auto missing = run({"project", "create", "b", design.file("missing"), "-w", "t"});
    EXPECT_EQ(missing.err, "Error: reading files: stat " + design.file("missing") + ": no such file or directory\n");

    // A folder name from an unpacked archive, passed on by a script: its line
    // feed stays on the report's one line.
    const std::string odd = notes.file("x\nUpdated trellisfab");
    ASSERT_TRUE(std::filesystem::create_directory(odd));
    auto oddNone = run({"project", "create", "b", odd, "-w", "t"});
    EXPECT_EQ(oddNone.err, "Error: no EDA files found at " + notes.path() + "/x\\nUpdated trellisfab\n");
    auto oddMissing = run({"project", "create", "b", odd + "/gone", "-w", "t"});
    EXPECT_EQ(oddMissing.err, "Error: reading files: stat " + notes.path() +
                                  "/x\\nUpdated trellisfab/gone: no such file or directory\n");

    srv.on("POST", "/v1/projects/upload-urls",
           ok(R"({"uploads":[{"filename":"a.kicad_pcb","uploadUrl":")" + srv.url() + R"(/store/a","objectKey":"k/a"}]})"));
    srv.onSticky("PUT", "/store/a", status(403, "denied"));
    auto refused = run({"project", "create", "b", design.path(), "-w", "t"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "Skipped 1 non-EDA file(s): notes.txt\n\nUploading 2 file(s)...\n"
                           "  retrying a.kicad_pcb (attempt 2/3)...\n  retrying a.kicad_pcb (attempt 3/3)...\n"
                           "Error: uploading a.kicad_pcb: upload error 403: denied\n");
    EXPECT_THAT(sleeps, ElementsAre(1s, 2s));
    for (const auto& t : targets()) EXPECT_NE(t, "POST /v1/projects") << "created despite the failed upload";
}

TEST_F(ProjectCreate, OtherCreationFailureIsWrapped) {
    srv.on("GET", "/v1/projects?workspace=t", ok(R"({"projects":[]})"));
    uploadSlots();
    srv.on("POST", "/v1/projects", status(400, R"({"error":"bad files","code":"InvalidFiles"})"));
    struct { std::string workspace; } o;
    o.workspace = "t";
    // Called through direct to get the error itself and not just its text; the workspace flag is
    // passed separately from the arguments.
    auto d = direct({"project", "create"}, {"my-board", design.path()}, {"-w", o.workspace});
    ASSERT_FALSE(d.status);
    EXPECT_EQ(d.status.error().text(), "creating project: API error 400: bad files (InvalidFiles)");
    // The added "creating project" prefix must not hide the typed error, which callers look up by
    // its type.
    ASSERT_NE(d.status.error().find<client::APIResponseError>(), nullptr);
    EXPECT_FALSE(d.usageOnFailure);
    // The last thing written is the second upload line, so neither the name hints nor a creation
    // line followed.
    EXPECT_THAT(d.err, EndsWith("  uploaded b.kicad_sch\n"));
    EXPECT_EQ(d.out, "");
}

// Two designs side by side were both uploaded into one project, their BOMs
// added up: the folder is refused before anything is uploaded.
TEST_F(ProjectCreate, TwoDesignsInAFolderStopBeforeAnyUpload) {
    const std::string root = "(kicad_sch (version 20230121) (generator eeschema))";
    design.write("ecc83-pp.kicad_pro", "{}");
    design.write("ecc83-pp.kicad_sch", root);
    design.write("ecc83-pp_v2.kicad_pro", "{}");
    design.write("ecc83-pp_v2.kicad_sch", root);
    srv.on("GET", "/v1/projects?workspace=my-team", ok(R"({"projects":[]})"));
    auto r = run({"project", "create", "my-board", design.path(), "-w", "my-team"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: reading files: " + design.path() +
                         " holds 2 designs (ecc83-pp, ecc83-pp_v2): upload one at a time with --design NAME\n");
    EXPECT_THAT(targets(), ElementsAre("GET /v1/projects?workspace=my-team"));
}

// --dry-run: the collection and its checks, what would go and why, no
// login and nothing sent; exit 1 where the real run would stop.
TEST_F(ProjectCreate, DryRunSendsNothingAndNeedsNoLogin) {
    logOut();
    // "sch b" is no schematic KiCad would write: nothing to follow, no root.
    design.write("_autosave-b.kicad_sch", "autosave");
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        int exitCode;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"table",
         {},
         0,
         "Would upload 2 file(s):\n"
         "File               Size  Reason\n"
         "a.kicad_pcb           5  board\n"
         "b.kicad_sch           5  other\n"
         "Skipped: _autosave-b.kicad_sch, notes.txt\n"
         "Nothing was sent (dry run).\n",
         "Skipped 2 non-EDA file(s): _autosave-b.kicad_sch, notes.txt\n\n"},
        {"json",
         {"--json"},
         0,
         "{\n  \"files\": [\n    {\n      \"path\": \"a.kicad_pcb\",\n      \"name\": \"a.kicad_pcb\",\n      \"size\": 5,\n"
         "      \"reason\": \"board\"\n    },\n    {\n      \"path\": \"b.kicad_sch\",\n      \"name\": \"b.kicad_sch\",\n"
         "      \"size\": 5,\n      \"reason\": \"other\"\n    }\n  ],\n"
         "  \"skipped\": [\n    \"_autosave-b.kicad_sch\",\n    \"notes.txt\"\n  ],\n  \"otherDesigns\": []\n}\n",
         "Skipped 2 non-EDA file(s): _autosave-b.kicad_sch, notes.txt\n\n"},
        {"a design that the real run would refuse",
         {"--design", "nope"},
         1,
         "",
         "Error: reading files: no design nope in DIR (designs: none)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"project", "create", "my-board", design.path(), "-w", "my-team", "--dry-run"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto r = run(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.out, c.out);
        std::string err = c.err;
        if (auto at = err.find("DIR"); at != std::string::npos) err.replace(at, 3, design.path());
        EXPECT_EQ(r.err, err);
    }
    EXPECT_THAT(targets(), IsEmpty());
}

}  // namespace

namespace {

// The help's examples of --design and --dry-run are what a user copies
// first: they must run as written on folders like the ones they name (the
// --design one tried as a dry run, as a careful user would first).
TEST_F(ProjectCreate, TheHelpsDesignAndDryRunExamplesRunAsWritten) {
    logOut();
    testsupport::TempDir demo;
    const std::string root = "(kicad_sch (version 20230121) (generator eeschema))";
    for (const char* stem : {"ecc83-pp", "ecc83-pp_v2"}) {
        demo.write(std::string(stem) + ".kicad_pro", "{}");
        demo.write(std::string(stem) + ".kicad_sch", root);
    }
    auto help = run({"project", "create", "--help"});
    ASSERT_EQ(help.exitCode, 0);
    struct Case {
        const char* flag;
        std::string folder;  // what the example's path stands for
        std::string out;     // the start of standard output
    };
    const Case cases[] = {
        {"--design", demo.path(), "Would upload 2 file(s):\nFile                      Size  Reason\necc83-pp.kicad_pro    "},
        {"--dry-run", design.path(), "Would upload 2 file(s):\nFile               Size  Reason\na.kicad_pcb    "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flag);
        std::string example;
        std::istringstream lines(help.out);
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("  trellisfab ") && line.find(c.flag) != std::string::npos) example = line;
        ASSERT_FALSE(example.empty()) << help.out;
        std::vector<std::string> args;
        std::istringstream words(example);
        for (std::string w; words >> w;) args.push_back(w.starts_with("./") ? c.folder : w);
        ASSERT_EQ(args.front(), "trellisfab");
        args.erase(args.begin());
        if (std::find(args.begin(), args.end(), "--dry-run") == args.end()) args.push_back("--dry-run");
        auto r = run(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_THAT(r.out, testing::StartsWith(c.out));
    }
    EXPECT_THAT(targets(), IsEmpty());
}

}  // namespace
