// The main job end to end: the built trellisfab against the development
// platform, from logging in to a created, imported project with a second
// revision.
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/devserver_process.h"
#include "support/harness.h"

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

#ifdef TRELLISFAB_DEVSERVER_EXE

// The pattern needs one capture group, as the text of group 1 is what comes back: "Project ID: 42"
// searched with "Project ID: ([0-9]+)" gives "42". No match gives an empty string.
std::string firstMatch(const std::string& text, const std::string& pattern) {
    std::smatch m;
    if (std::regex_search(text, m, std::regex(pattern))) return m[1];
    return "";
}

TEST(ProjectEndToEnd, CreateShowReviseAndWatchAgainstTheDevelopmentPlatform) {
    testsupport::DevServer server({"--auto-approve", "--import-seconds", "1", "--token-secret", "e2e-project-test-secret"});
    ASSERT_FALSE(server.url().empty()) << "the development platform did not start";

    testsupport::TempDir home;
    const std::string fixture = std::string(TRELLISFAB_SOURCE_DIR) + "/tests/fixtures/kicad-project";
    const testsupport::ExeOptions opts = testsupport::devServerClientOptions(server, home);
    auto tf = [&](const std::vector<std::string>& args) { return testsupport::runExe(args, opts); };

    // Log in through the browser flow; the stub opener follows the
    // auto-approving login page back to the loopback callback.
    auto login = tf({"auth", "login", "--login-url", server.url()});
    ASSERT_EQ(login.exitCode, 0) << login.out << login.err;

    // Create from the fixture folder and wait for the import.
    auto create = tf({"project", "create", "e2e-board", fixture, "--workspace", "my-team", "--wait"});
    ASSERT_EQ(create.exitCode, 0) << create.err;
    ASSERT_THAT(create.out, MatchesRegex("Project ID: [0-9]+\n"));
    const std::string id = firstMatch(create.out, "Project ID: ([0-9]+)");
    EXPECT_THAT(create.err, HasSubstr("Skipped 1 non-EDA file(s): README.md\n\n"));
    EXPECT_THAT(create.err, HasSubstr("Uploading 4 file(s)...\n"));
    for (const char* f : {"board.kicad_pcb", "board.kicad_pro", "board.kicad_sch", "channel.kicad_sch"})
        EXPECT_THAT(create.err, HasSubstr(std::string("  uploaded ") + f + "\n"));
    EXPECT_THAT(create.err, HasSubstr("Project created (ID: " + id + ", revision: "));
    EXPECT_THAT(create.err, MatchesRegex("(.|\n)*Import complete\\. \\([0-9]+s\\)\n"));
    EXPECT_THAT(create.err, testing::Not(HasSubstr("Next commands:")));

    // Show it by name.
    auto show = tf({"project", "show", "e2e-board", "-w", "my-team"});
    ASSERT_EQ(show.exitCode, 0) << show.err;
    EXPECT_THAT(show.out, HasSubstr("Project:  e2e-board\nID:       " + id + "\n"));
    EXPECT_THAT(show.out, HasSubstr("\nRevision: 1\nImport:   complete\n"));

    auto status = tf({"project", "status", id});
    EXPECT_EQ(status.exitCode, 0) << status.err;
    EXPECT_EQ(status.out.substr(0, status.out.find('\n')), "Project " + id + ": complete");

    // Add a revision from one named file, then follow its import.
    auto revise = tf({"project", "revision", "create", "e2e-board", fixture + "/board.kicad_sch", "-w", "my-team"});
    ASSERT_EQ(revise.exitCode, 0) << revise.err;
    EXPECT_EQ(revise.out, "Project ID: " + id + "\n");
    EXPECT_THAT(revise.err, HasSubstr("Uploading 1 file(s) as new revision for project " + id + "...\n"));
    EXPECT_THAT(revise.err, HasSubstr("\nImport is processing.\nNext commands:\n  trellisfab project watch " + id +
                                      "\n  trellisfab project show " + id + "\n"));

    auto watch = tf({"project", "watch", id, "--timeout", "1m"});
    ASSERT_EQ(watch.exitCode, 0) << watch.err;
    EXPECT_THAT(watch.err, MatchesRegex("(status: [a-z]+ \\([0-9]+s\\)\n)*Import complete\\. \\([0-9]+s\\)\n"));

    auto revisions = tf({"project", "revision", "list", id});
    ASSERT_EQ(revisions.exitCode, 0) << revisions.err;
    EXPECT_THAT(revisions.out, MatchesRegex("ID       Rev    Created              Status     EDA Tool\n"
                                            "([0-9]+ +[12] +[0-9-]+ [0-9:]+ UTC complete   .*\n){2}"));

    auto json = tf({"project", "revision", "list", "e2e-board", "-w", "my-team", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_THAT(json.out, testing::StartsWith("{\n  \"revisions\": [\n"));

    // A revision that the platform cannot import: a project file alone.
    auto broken = tf({"project", "revision", "create", id, fixture + "/board.kicad_pro", "--wait"});
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_EQ(broken.out, "");
    EXPECT_THAT(broken.err, HasSubstr("\nError: import failed: "));
    auto afterBroken = tf({"project", "revision", "list", id});
    EXPECT_THAT(afterBroken.out, MatchesRegex("(.|\n)*[0-9]+ +3 +[0-9-]+ [0-9:]+ UTC failed     .*\n"));
    auto failedStatus = tf({"project", "status", id});
    EXPECT_EQ(failedStatus.exitCode, 1);
    EXPECT_THAT(failedStatus.err, testing::StartsWith("Error: import failed"));

    auto list = tf({"project", "list", "-w", "my-team"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    EXPECT_THAT(list.out, MatchesRegex("ID       Rev  Name\n(.|\n)*" + id + " +3 +e2e-board\n(.|\n)*"));

    // The name is now taken in that workspace.
    auto again = tf({"project", "create", "e2e-board", fixture, "-w", "my-team"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_THAT(again.err, HasSubstr("Project \"e2e-board\" already exists (ID: " + id + ")."));
    EXPECT_THAT(again.err, HasSubstr("Error: project name already taken\n"));
}

// The common layout of a KiCad project, its sheets in a sub-folder, gives
// the BOM of the same project kept flat: the sheet is uploaded under its own
// name and the platform finds it by that name.
TEST(ProjectEndToEnd, SheetsInASubFolderGiveTheBomOfTheFlatProject) {
    testsupport::DevServer server({"--auto-approve", "--import-seconds", "0", "--token-secret", "e2e-sheets-test-secret"});
    ASSERT_FALSE(server.url().empty()) << "the development platform did not start";
    testsupport::TempDir home;
    const testsupport::ExeOptions opts = testsupport::devServerClientOptions(server, home);
    auto tf = [&](const std::vector<std::string>& args) { return testsupport::runExe(args, opts); };
    ASSERT_EQ(tf({"auth", "login", "--login-url", server.url()}).exitCode, 0);

    const std::string flat = std::string(TRELLISFAB_SOURCE_DIR) + "/tests/fixtures/kicad-project";
    testsupport::TempDir nested;
    for (const char* f : {"board.kicad_pcb", "board.kicad_pro"}) nested.write(f, testsupport::readFile(flat + "/" + f));
    nested.write("sheets/channel.kicad_sch", testsupport::readFile(flat + "/channel.kicad_sch"));
    std::string root = testsupport::readFile(flat + "/board.kicad_sch");
    const std::string from = "(property \"Sheetfile\" \"channel.kicad_sch\"";
    size_t moved = 0;
    for (size_t at = root.find(from); at != std::string::npos; at = root.find(from, at), ++moved)
        root.replace(at, from.size(), "(property \"Sheetfile\" \"sheets/channel.kicad_sch\"");
    ASSERT_EQ(moved, 2u);  // the channel sheet is used twice
    nested.write("board.kicad_sch", root);

    std::vector<std::string> tables;
    for (const auto& [name, folder] : {std::pair{"flat-board", flat}, std::pair{"nested-board", nested.path()}}) {
        auto create = tf({"project", "create", name, folder, "-w", "my-team", "--wait"});
        ASSERT_EQ(create.exitCode, 0) << create.err;
        EXPECT_THAT(create.err, HasSubstr("Uploading 4 file(s)...\n"));
        auto table = tf({"project", "bom", "list", name, "-w", "my-team"});
        ASSERT_EQ(table.exitCode, 0) << table.err;
        tables.push_back(table.out);
    }
    EXPECT_THAT(tables[0], MatchesRegex("BOM: 13 lines (.|\n)*"));
    EXPECT_EQ(tables[1], tables[0]);

    auto nestedCreate = tf({"project", "create", "nested-dry", nested.path(), "-w", "my-team", "--dry-run"});
    EXPECT_EQ(nestedCreate.exitCode, 0) << nestedCreate.err;
    EXPECT_THAT(nestedCreate.out, HasSubstr("sheets/channel.kicad_sch"));
    EXPECT_THAT(nestedCreate.err, HasSubstr("Including 1 file(s) from sub-folders: sheets/channel.kicad_sch\n"));
}

#else

// The test has the same name in both branches, so a build without the development platform reports
// it as skipped instead of dropping it.
TEST(ProjectEndToEnd, CreateShowReviseAndWatchAgainstTheDevelopmentPlatform) {
    GTEST_SKIP() << "trellisfab-devserver is not part of this build";
}

#endif

}  // namespace
