// `project revision create`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/project/import.h"
#include "cmd/project/lookup.h"
#include "support/command_fixture.h"

namespace {

using namespace commandtest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
// ---------------------------------------------------------------- create

class RevisionCreate : public CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        design.write("board.kicad_pcb", "board bytes");
        design.write("top.kicad_sch", "schematic bytes");
    }
    void uploadSlots(const std::vector<std::string>& names) {
        std::string body = R"({"sessionId":"s","uploads":[)";
        for (size_t i = 0; i < names.size(); ++i) {
            body += (i ? "," : "") + (R"({"filename":")" + names[i] + R"(","uploadUrl":")" + srv.url() + "/store/" +
                                      names[i] + R"(","objectKey":"obj/)" + names[i] + R"(","headers":[]})");
            srv.on("PUT", "/store/" + names[i], ok(""));
        }
        srv.on("POST", "/v1/projects/upload-urls", ok(body + "]}"));
    }
};

TEST_F(RevisionCreate, ById) {
    uploadSlots({"board.kicad_pcb"});
    srv.on("POST", "/v1/projects/42/revisions",
           ok(R"({"projectId":42,"revisionId":901,"statusUrl":"/v1/projects/42/status"})"));
    auto r = run({"project", "revision", "create", "42", design.file("board.kicad_pcb")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Project ID: 42\n");
    EXPECT_EQ(r.err,
              "Uploading 1 file(s) as new revision for project 42...\n"
              "  uploaded board.kicad_pcb\n"
              "Revision created: 901\n"
              "\nImport is processing.\nNext commands:\n  trellisfab project watch 42\n  trellisfab project show 42\n");
    EXPECT_THAT(targets(), ElementsAre("POST /v1/projects/upload-urls", "PUT /store/board.kicad_pcb",
                                       "POST /v1/projects/42/revisions"));
    EXPECT_THAT(bodies("POST", "/v1/projects/upload-urls"),
                ElementsAre(R"({"files":[{"filename":"board.kicad_pcb","size":11}]})"));
    EXPECT_THAT(bodies("PUT", "/store/board.kicad_pcb"), ElementsAre("board bytes"));
    EXPECT_THAT(bodies("POST", "/v1/projects/42/revisions"),
                ElementsAre(R"({"files":[{"objectKey":"obj/board.kicad_pcb","filename":"board.kicad_pcb"}]})"));
}

// Covers the longest path: name lookup, a directory with a file to skip, two uploads, polling and
// JSON output.
TEST_F(RevisionCreate, ByNameWaitingWithJSON) {
    srv.on("GET", "/v1/projects?workspace=my-team", ok(R"({"projects":[{"id":42,"name":"my-board"}]})"));
    uploadSlots({"board.kicad_pcb", "top.kicad_sch"});
    // The answer's project id is the one followed and printed.
    srv.on("POST", "/v1/projects/42/revisions", ok(R"({"projectId":43,"revisionId":902,"statusUrl":"u"})"));
    // Two answers for the same path, used in turn: the first poll sees "processing", the second
    // "complete".
    srv.on("GET", "/v1/projects/43/status", ok(R"({"projectId":43,"status":"processing"})"));
    srv.on("GET", "/v1/projects/43/status", ok(R"({"projectId":43,"status":"complete"})"));

    // Not a design file, so it is reported as skipped and left out of the count of 2.
    design.write("README.md", "r");
    auto r = run({"project", "revision", "create", "my-board", design.path(), "-w", "my-team", "--wait", "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"projectId\": 43,\n  \"revisionId\": 902,\n  \"statusUrl\": \"u\"\n}\n");
    EXPECT_EQ(r.err,
              "Skipped 1 non-EDA file(s): README.md\n\n"
              "Uploading 2 file(s) as new revision for project 42...\n"
              "  uploaded board.kicad_pcb\n  uploaded top.kicad_sch\n"
              "Revision created: 902\n"
              "status: processing (0s)\nImport complete. (2s)\n");
    EXPECT_THAT(targets(), ElementsAre("GET /v1/projects?workspace=my-team", "POST /v1/projects/upload-urls",
                                       "PUT /store/board.kicad_pcb", "PUT /store/top.kicad_sch",
                                       "POST /v1/projects/42/revisions", "GET /v1/projects/43/status",
                                       "GET /v1/projects/43/status"));
    // One pause between the two polls, none before the first or after the last, which matches the
    // 0s and 2s in the output.
    EXPECT_THAT(sleeps, ElementsAre(2s));
}

// The revision exists by the time its import fails, so the creation line is still shown. The error
// carries the server's message, and standard output stays empty because the result is written only
// after a successful wait.
TEST_F(RevisionCreate, WaitEndingInFailedImportPrintsNoResult) {
    uploadSlots({"board.kicad_pcb"});
    srv.on("POST", "/v1/projects/42/revisions", ok(R"({"projectId":42,"revisionId":903})"));
    srv.on("GET", "/v1/projects/42/status", ok(R"({"projectId":42,"status":"failed","message":"unknown format"})"));
    auto r = run({"project", "revision", "create", "42", design.file("board.kicad_pcb"), "--wait"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, testing::EndsWith("Revision created: 903\nError: import failed: unknown format\n"));
}

TEST_F(RevisionCreate, Failures) {
    // The creation call fails: the API report, after the upload lines.
    uploadSlots({"board.kicad_pcb"});
    srv.on("POST", "/v1/projects/42/revisions", status(409, R"({"error":"locked","code":"ProjectAlreadyExists"})"));
    // Calls the command directly to inspect its returned status and whether usage would be shown,
    // instead of the printed text.
    auto d = direct({"project", "revision", "create"}, {"42", design.file("board.kicad_pcb")});
    ASSERT_FALSE(d.status);
    // No "ProjectAlreadyExists" handling here.
    EXPECT_EQ(d.status.error().text(), "creating revision: API error 409: locked (ProjectAlreadyExists)");
    // The client was already built when the creation call failed, so no usage text is due.
    EXPECT_FALSE(d.usageOnFailure);

    // A directory holding only other files: the skipped file is named first, then the command
    // fails before any upload.
    testsupport::TempDir notes;
    notes.write("notes.txt", "n");
    auto none = run({"project", "revision", "create", "42", notes.path()});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.err, "Skipped 1 non-EDA file(s): notes.txt\n\nError: no EDA files found at " + notes.path() + "\n");

    // A path that does not exist gets the "reading files" prefix, unlike an existing path without
    // design files.
    auto missing = run({"project", "revision", "create", "42", design.file("gone")});
    EXPECT_EQ(missing.err, "Error: reading files: stat " + design.file("gone") + ": no such file or directory\n");

    // Without a workspace flag the listing is requested with no query. The valid design directory
    // shows that the name alone causes the failure.
    srv.on("GET", "/v1/projects", ok(R"({"projects":[]})"));
    auto unknown = run({"project", "revision", "create", "nope", design.path()});
    EXPECT_EQ(unknown.err, "Error: project \"nope\" not found\n");

    // Comes last because the cases above need a login. This is the one failure here that prints
    // usage, since no client could be built.
    logOut();
    auto loggedOut = run({"project", "revision", "create", "42", design.path()});
    EXPECT_EQ(loggedOut.exitCode, 1);
    EXPECT_THAT(loggedOut.err, StartsWith("Usage:"));
    EXPECT_THAT(loggedOut.err, HasSubstr("Error: not logged in"));
}

TEST_F(RevisionCreate, DryRunNeedsNeitherALoginNorTheProject) {
    logOut();
    design.write("sheets/power.kicad_sch", "(kicad_sch (version 20230121))");
    design.write("top.kicad_sch", "(kicad_sch (version 20230121) (sheet (uuid \"s\") (property \"Sheetfile\" \"sheets/power.kicad_sch\")))");
    auto r = run({"project", "revision", "create", "my-board", design.path(), "--dry-run"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Would upload 3 file(s):\n"
                     "File                          Size  Reason\n"
                     "board.kicad_pcb                 11  board\n"
                     "top.kicad_sch                   97  root schematic\n"
                     "sheets/power.kicad_sch          30  sheet of top.kicad_sch\n"
                     "Nothing was sent (dry run).\n");
    EXPECT_EQ(r.err, "Including 1 file(s) from sub-folders: sheets/power.kicad_sch\n");

    // Where the real run would stop, so does the dry run, without the usage text.
    design.write("top.kicad_sch", "(kicad_sch (sheet (property \"Sheetfile\" \"../outside.kicad_sch\")))");
    auto stop = run({"project", "revision", "create", "my-board", design.path(), "--dry-run"});
    EXPECT_EQ(stop.exitCode, 1);
    EXPECT_EQ(stop.out, "");
    EXPECT_EQ(stop.err, "Error: reading files: ../outside.kicad_sch, named by top.kicad_sch, lies outside " + design.path() + "\n");
    EXPECT_THAT(targets(), IsEmpty());
}

}  // namespace

namespace {

// Names from a cloned folder and from its schematics are shown escaped,
// and the table stays in line however long the escapes make them.
TEST_F(RevisionCreate, DryRunShowsHostileNamesEscapedAndInLine) {
    logOut();
    testsupport::TempDir dir;
    dir.write("s\x1b]0;x\x07/p.kicad_sch", "(kicad_sch (version 20230121))");
    dir.write("t\x1b[31m.kicad_sch", "(kicad_sch (version 20230121) (sheet (property \"Sheetfile\" \"s\x1b]0;x\x07/p.kicad_sch\")))");
    auto r = run({"project", "revision", "create", "my-board", dir.path(), "--dry-run"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Would upload 2 file(s):\n"
                     "File                             Size  Reason\n"
                     "t\\x1b[31m.kicad_sch                83  root schematic\n"
                     "s\\x1b]0;x\\x07/p.kicad_sch          30  sheet of t\\x1b[31m.kicad_sch\n"
                     "Nothing was sent (dry run).\n");
    EXPECT_EQ(r.err, "Including 1 file(s) from sub-folders: s\\x1b]0;x\\x07/p.kicad_sch\n");
}

}  // namespace
