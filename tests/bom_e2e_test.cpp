// The BOM end to end: the built trellisfab against the development
// platform, after a real import of the KiCad fixture: list the BOM, choose a
// line's part, mark a placement do-not-place and fit it again.
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/bom.h"
#include "api/part.h"
#include "client/client.h"
#include "credentials/credentials.h"
#include "json/record.h"
#include "support/devserver_process.h"
#include "support/harness.h"

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

#ifdef TRELLISFAB_DEVSERVER_EXE

// Returns a pointer into bom, so bom must outlive it and its lines must not change meanwhile.
// Lines without designators are passed over; nullptr means that no line lists ref.
const api::bomLineResponse* lineWithRef(const api::bomResponse& bom, const std::string& ref) {
    if (!bom.BomLines) return nullptr;
    for (const auto& l : *bom.BomLines) {
        if (!l.ReferenceDesignators) continue;
        for (const auto& r : *l.ReferenceDesignators)
            if (r == ref) return &l;
    }
    return nullptr;
}

// One chain of steps on one project: login stores the credentials, create yields the project ID,
// and the later commands edit the line that holds R101. The order therefore matters, and ASSERT
// stops the test where later steps could not work without the result.
TEST(BomEndToEnd, ListSetPartAndDnpAgainstTheDevelopmentPlatform) {
    testsupport::DevServer server({"--auto-approve", "--import-seconds", "0", "--token-secret", "e2e-bom-test-secret"});
    ASSERT_FALSE(server.url().empty()) << "the development platform did not start";
    testsupport::TempDir home;
    const std::string fixture = std::string(TRELLISFAB_SOURCE_DIR) + "/tests/fixtures/kicad-project";
    const testsupport::ExeOptions opts = testsupport::devServerClientOptions(server, home);
    // Each command runs with the same options and home, so the later ones find what login stored.
    // The lambda captures opts by reference, so opts has to stay in scope.
    auto tf = [&](const std::vector<std::string>& args) { return testsupport::runExe(args, opts); };

    auto login = tf({"auth", "login", "--login-url", server.url()});
    ASSERT_EQ(login.exitCode, 0) << login.out << login.err;
    auto create = tf({"project", "create", "bom-board", fixture, "--workspace", "my-team", "--wait"});
    ASSERT_EQ(create.exitCode, 0) << create.err;
    std::smatch m;
    // m holds iterators into create.out, so that string must stay unchanged until the ID is copied
    // out below.
    ASSERT_TRUE(std::regex_search(create.out, m, std::regex("Project ID: ([0-9]+)")));
    const std::string id = m[1];

    // The table, by name: 13 lines from the two sheets, one per value and
    // footprint, the channel parts twice.
    auto table = tf({"project", "bom", "list", "bom-board", "-w", "my-team"});
    ASSERT_EQ(table.exitCode, 0) << table.err;
    // MatchesRegex has to match the whole output, so a 14th row or any trailing text fails. The
    // split between resolved, unresolved and errored is left open.
    EXPECT_THAT(table.out, MatchesRegex("BOM: 13 lines \\([0-9]+ resolved, [0-9]+ unresolved, [0-9]+ errored\\)\n\n"
                                        "Part +Footprint +Qty  Match\n(.+\n){13}"));
    EXPECT_EQ(table.err, "");

    // Uses the numeric ID where the table above used the name, so both ways of naming a project
    // are covered.
    auto listed = tf({"project", "bom", "list", id, "--json"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    auto bom = json::decodeStrict<api::bomResponse>(listed.out);
    ASSERT_TRUE(bom) << bom.error().text();
    ASSERT_TRUE(bom->BomLines);
    EXPECT_EQ(bom->BomLines->size(), 13u);
    EXPECT_EQ(bom->Summary.Total, 13);
    // Counts designators over all lines; a line without a list adds 0. There are 19 placements on
    // 13 lines because a line can hold several.
    size_t placements = 0;
    for (const auto& l : *bom->BomLines) placements += l.ReferenceDesignators ? l.ReferenceDesignators->size() : 0;
    EXPECT_EQ(placements, 19u);

    // Choose a part found in the catalogue for the line that holds R101.
    const api::bomLineResponse* line = lineWithRef(*bom, "R101");
    ASSERT_NE(line, nullptr);
    const std::string lineID = std::to_string(line->ID);
    // Takes the token that login saved, so that the search below can ask the platform directly
    // with the same credentials.
    auto creds = json::decode<credentials::Credentials>(testsupport::readFile(home.file("config") + "/trellisfab/credentials.json"));
    ASSERT_TRUE(creds);
    std::ostringstream verbose;
    auto api = client::Client::New(server.url(), creds->Token, false, verbose);
    api::partSearchResponse found;
    ASSERT_TRUE(api.Get("/v1/parts?q=LM358DR", found));
    // Tests that the optional holds a list before asking whether the list is empty; front() below
    // needs both.
    ASSERT_TRUE(found.ExactMatches && !found.ExactMatches->empty());
    // A reference into found, which must not be filled again while part is in use. Its ID, MPN and
    // manufacturer supply the expected values below, so no catalogue ID is fixed in the test.
    const api::partSearchResult& part = found.ExactMatches->front();

    auto setPart = tf({"project", "bom", "set-part", lineID, std::to_string(part.ID)});
    ASSERT_EQ(setPart.exitCode, 0) << setPart.err;
    EXPECT_EQ(setPart.out, "BOM " + lineID + "  resolved  " + part.MPN + " (" + part.Manufacturer + ")\n");
    // Lists the BOM afresh to show that the choice was stored and not merely echoed by set-part.
    auto after = json::decodeStrict<api::bomResponse>(tf({"project", "bom", "list", id, "--json"}).out);
    ASSERT_TRUE(after);
    const api::bomLineResponse* changed = lineWithRef(*after, "R101");
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(changed->Status, "resolved");
    // value_or turns a missing MPN into an ordinary mismatch instead of a read from an empty
    // optional.
    EXPECT_EQ(changed->ResolvedPartMpn.value_or(""), part.MPN);

    // Assigns the same part again, which must also succeed. Only the first field is fixed; the
    // comma after it shows that more follow.
    auto setPartJSON = tf({"project", "bom", "set-part", lineID, std::to_string(part.ID), "--json"});
    EXPECT_EQ(setPartJSON.exitCode, 0) << setPartJSON.err;
    EXPECT_THAT(setPartJSON.out, testing::StartsWith("{\n  \"partId\": " + std::to_string(part.ID) + ",\n"));

    // Mark the placement do-not-place, then fit it again.
    auto setDnp = tf({"project", "bom", "set-dnp", lineID, "R101"});
    ASSERT_EQ(setDnp.exitCode, 0) << setDnp.err;
    EXPECT_EQ(setDnp.out, "R101  DNP\n");
    // Undoes the step above, with --json this time, so the two commands together cover the plain
    // and the JSON output.
    auto clearDnp = tf({"project", "bom", "clear-dnp", lineID, "R101", "--json"});
    ASSERT_EQ(clearDnp.exitCode, 0) << clearDnp.err;
    EXPECT_EQ(clearDnp.out, "{\n  \"ref\": \"R101\",\n  \"dnp\": false\n}\n");

    // Refused edits: a placement the line does not have (its slash stays in
    // the one path segment), an unknown part, an unknown line.
    auto noRef = tf({"project", "bom", "set-dnp", lineID, "R101/x"});
    EXPECT_EQ(noRef.exitCode, 1);
    EXPECT_EQ(noRef.out, "");
    EXPECT_THAT(noRef.err, testing::StartsWith("Error: API request returned a non-success response.\n"));
    // "%2F" is the slash of "R101/x"; sent raw, it would add another segment to the path.
    EXPECT_THAT(noRef.err, HasSubstr("/placements/R101%2Fx/dnp\nStatus: 404 Not Found\n"));
    // In a raw string the backslashes are literal: the expected text has the quotes in their
    // JSON-escaped form.
    EXPECT_THAT(noRef.err, HasSubstr(R"(placement \"R101/x\" not found)"));

    // The line exists and only the part is unknown, which gives 422; the unknown line below gives
    // 404.
    auto noPart = tf({"project", "bom", "set-part", lineID, "999999999"});
    EXPECT_EQ(noPart.exitCode, 1);
    EXPECT_THAT(noPart.err, HasSubstr("Status: 422 Unprocessable Entity\n"));
    EXPECT_THAT(noPart.err, HasSubstr(R"("code":"ValidationError")"));

    auto noLine = tf({"project", "bom", "clear-dnp", "999999999", "R1"});
    EXPECT_EQ(noLine.exitCode, 1);
    EXPECT_THAT(noLine.err, HasSubstr("Status: 404 Not Found\n"));
    // The arguments are well formed and the platform refused the request, so the usage text must
    // not appear.
    EXPECT_THAT(noLine.err, testing::Not(HasSubstr("Usage:")));
}

#else

// Has the same suite and test name as the real test, so a build without the development platform
// reports it as skipped instead of losing it from the list.
TEST(BomEndToEnd, ListSetPartAndDnpAgainstTheDevelopmentPlatform) {
    GTEST_SKIP() << "trellisfab-devserver is not part of this build";
}

#endif

}  // namespace
