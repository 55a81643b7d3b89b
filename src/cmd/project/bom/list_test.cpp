// `project bom list`: the summary line, the data-driven column widths with
// their cuts on whole characters and code-point padding, the match text, JSON, failures.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/errors.h"
#include "support/command_fixture.h"
#include "support/jq_skip.h"

namespace {

using namespace commandtest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class BomList : public CommandTest {
protected:
    // A BOM answer with these lines (JSON objects) and summary counts.
    static std::string bom(const std::string& lines, const std::string& summary = R"({"total":1})") {
        // The default summary sends just a total of 1. The counts left out decode as 0, and the
        // total is not derived from the lines, so tests that pass two lines still expect "BOM: 1
        // lines (0 resolved, 0 unresolved, 0 errored)".
        return R"({"bomLines":[)" + lines + R"(],"summary":)" + summary + "}";
    }
};

TEST_F(BomList, WidthsFollowTheData) {
    // The second line has an empty value, so its description supplies the part text, and its null
    // footprint adds nothing to the column width. The quantities 2 and 0 are the lengths of the
    // designator lists.
    srv.on("GET", "/v1/projects/42/bom",
           ok(bom(R"({"id":1,"value":"10k","footprint":"R_0603","referenceDesignators":["R1","R2"],)"
                  R"("status":"resolved","resolvedPartMpn":"RC0603FR-0710KL","resolvedManufacturer":"Yageo"},)"
                  R"({"id":2,"value":"","description":"Resistor","footprint":null,"referenceDesignators":[],)"
                  R"("status":"unresolved"})",
                  R"({"total":2,"resolved":1,"unresolved":1,"errored":0})")));
    auto r = run({"project", "bom", "list", "42"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Part width 8 ("Resistor"), footprint width 6 ("R_0603"); the header
    // word Footprint is longer than its column and written whole.
    EXPECT_EQ(r.out,
              "BOM: 2 lines (1 resolved, 1 unresolved, 0 errored)\n"
              "\n"
              "Part    " "  " "Footprint" "  " "Qty" "  " "Match\n"
              "10k     " "  " "R_0603" "  " "  2" "  " "RC0603FR-0710KL (Yageo)\n"
              "Resistor" "  " "      " "  " "  0" "  " "-\n");
    EXPECT_EQ(r.err, "");
    // A stub left over would mean that the expected request was never sent.
    EXPECT_THAT(srv.unusedStubs(), IsEmpty());
}

// With no lines both column widths stay 0, and a width of 0 turns padding off, so just the
// two-blank separators stand between the header words.
TEST_F(BomList, EmptyBomHasUnpaddedHeader) {
    srv.on("GET", "/v1/projects/42/bom", ok(R"({"bomLines":[],"summary":{"total":0}})"));
    auto r = run({"project", "bom", "list", "42"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "BOM: 0 lines (0 resolved, 0 unresolved, 0 errored)\n\nPart  Footprint  Qty  Match\n");
}

// The caps are 40 bytes for the part and 25 for the footprint. The 41-byte part keeps 37 bytes
// plus "...", and the 26-byte footprint keeps 22 plus "...". The second line sits exactly on both
// caps and must come through whole.
TEST_F(BomList, LongTextsAreCutInBytesAtTheCaps) {
    const std::string part41 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmno";
    const std::string part40 = "0123456789012345678901234567890123456789";
    const std::string fp26 = "Capacitor_SMD:C_0805_2012M";
    const std::string fp25 = "Capacitor_SMD:C_0805_2012";
    // The case needs texts exactly one byte over each cap, so a miscounted literal stops the test
    // here instead of giving a misleading mismatch later.
    ASSERT_EQ(part41.size(), 41u);
    ASSERT_EQ(fp26.size(), 26u);
    srv.on("GET", "/v1/projects/42/bom",
           ok(bom(R"({"id":1,"value":")" + part41 + R"(","footprint":")" + fp26 + R"(","status":"x"},)"
                  R"({"id":2,"value":")" + part40 + R"(","footprint":")" + fp25 + R"(","status":"x"})")));
    auto r = run({"project", "bom", "list", "42"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Header words are padded to the capped widths too: 4 + 36 = 40 for Part and 9 + 16 = 25 for
    // Footprint.
    EXPECT_EQ(r.out,
              "BOM: 1 lines (0 resolved, 0 unresolved, 0 errored)\n\n"
              "Part" + std::string(36, ' ') + "  " "Footprint" + std::string(16, ' ') + "  Qty  Match\n"
              "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijk..." "  " "Capacitor_SMD:C_0805_2..." "    0  -\n" +
              part40 + "  " + fp25 + "    0  -\n");
}

TEST_F(BomList, PaddingCountsCodePoints) {
    srv.on("GET", "/v1/projects/42/bom",
           ok(bom(R"({"id":1,"value":"10µF","footprint":"C_µ","status":"x"},)"
                  R"({"id":2,"value":")" + std::string(41, 'a') + R"(","footprint":"C_0603","status":"x"})")));
    auto r = run({"project", "bom", "list", "42"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // 10µF is 5 bytes but 4 code points: padded with 36 blanks to 40.
    EXPECT_EQ(r.out,
              "BOM: 1 lines (0 resolved, 0 unresolved, 0 errored)\n\n"
              "Part" + std::string(36, ' ') + "  Footprint  Qty  Match\n"
              "10µF" + std::string(36, ' ') + "  C_µ" "   " "    0  -\n" +
              std::string(37, 'a') + "..." "  C_0603    0  -\n");
}

// A cut keeps the whole characters that fit in 37 bytes (22 for the
// footprint), so a table never carries half a character.
TEST_F(BomList, CutsEndOnAWholeCharacter) {
    const std::string e2 = "\xC3\xA9", e3 = "\xE2\x82\xAC", e4 = "\xF0\x9F\x98\x80";  // é € 😀
    struct Case {
        const char* name;
        std::string part, footprint;
        std::string row;  // the table line
    };
    const Case cases[] = {
        {"ASCII of 40 bytes stays whole", std::string(40, 'a'), "F", std::string(40, 'a') + "  F    0  -\n"},
        {"ASCII of 41 bytes keeps 37", std::string(41, 'a'), "F", std::string(37, 'a') + "...  F    0  -\n"},
        {"2-byte character across byte 37", std::string(36, 'a') + e2 + "zzz", "F",
         std::string(36, 'a') + "... " "  F    0  -\n"},
        {"3-byte character across byte 37", std::string(35, 'a') + e3 + "zzz", "F",
         std::string(35, 'a') + "...  " "  F    0  -\n"},
        {"4-byte character across byte 37", std::string(34, 'a') + e4 + "zzz", "F",
         std::string(34, 'a') + "...   " "  F    0  -\n"},
        {"character ending at byte 37 is kept", std::string(35, 'a') + e2 + "zzzz", "F",
         std::string(35, 'a') + e2 + "... " "  F    0  -\n"},
        {"footprint character across byte 22", "P", std::string(21, 'f') + e2 + "zzz",
         "P  " + std::string(21, 'f') + "... " "    0  -\n"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        srv.on("GET", "/v1/projects/42/bom",
               ok(bom(R"({"id":1,"value":")" + tc.part + R"(","footprint":")" + tc.footprint + R"(","status":"x"})")));
        auto r = run({"project", "bom", "list", "42"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const size_t body = r.out.find('\n', r.out.find("Match\n"));
        EXPECT_EQ(r.out.substr(body + 1), tc.row);
    }
    EXPECT_THAT(srv.unusedStubs(), IsEmpty());
}

// One line per case, with a one-character part and footprint, so that only
// the row's own texts vary: what the Part, Qty and Match columns show.
struct RowCase {
    // Shown by SCOPED_TRACE when an expectation in the loop fails.
    const char* name;
    // Follows `"id":1,` directly, so it starts without a comma.
    std::string line;  // the fields after "id"
    // Includes the line feed, because it is compared as the very end of the output.
    std::string row;   // the table line it gives
};

// Builds a JSON array of n designators: refs(2) gives ["R1","R2"] and refs(0) gives []. The comma
// goes in front of each entry but the first, so none trails.
std::string refs(int n) {
    std::string s = "[";
    for (int i = 1; i <= n; ++i) s += (i > 1 ? ",\"R" : "\"R") + std::to_string(i) + "\"";
    return s + "]";
}

TEST_F(BomList, RowTexts) {
    // In "maker without MPN" the match text is " (TI)" with its own leading blank, which after the
    // two-blank separator makes three. The quantity 1234 is wider than its three places, so it is
    // written whole and pushes the match one place to the right.
    const RowCase cases[] = {
        {"resolved with maker", R"("value":"X","footprint":"F","status":"resolved","resolvedPartMpn":"LM358","resolvedManufacturer":"TI")",
         "X  F    0  LM358 (TI)\n"},
        {"null maker", R"("value":"X","footprint":"F","status":"resolved","resolvedPartMpn":"LM358","resolvedManufacturer":null)",
         "X  F    0  LM358\n"},
        {"empty maker", R"("value":"X","footprint":"F","status":"resolved","resolvedPartMpn":"LM358","resolvedManufacturer":"")",
         "X  F    0  LM358\n"},
        {"maker without MPN", R"("value":"X","footprint":"F","status":"resolved","resolvedManufacturer":"TI")",
         "X  F    0   (TI)\n"},
        {"status case matters", R"("value":"X","footprint":"F","status":"Resolved","resolvedPartMpn":"LM358","resolvedManufacturer":"TI")",
         "X  F    0  -\n"},
        {"unresolved keeps its fields hidden", R"("value":"X","footprint":"F","status":"unresolved","resolvedPartMpn":"LM358")",
         "X  F    0  -\n"},
        {"description when value is empty", R"("value":"","description":"Y","footprint":"F","status":"x")", "Y  F    0  -\n"},
        {"description when value is null", R"("value":null,"description":"Y","footprint":"F","status":"x")", "Y  F    0  -\n"},
        {"four designators", R"("value":"X","footprint":"F","referenceDesignators":)" + refs(4) + R"(,"status":"x")",
         "X  F    4  -\n"},
        {"quantity wider than its column", R"("value":"X","footprint":"F","referenceDesignators":)" + refs(1234) + R"(,"status":"x")",
         "X  F  1234  -\n"},
        {"null designators", R"("value":"X","footprint":"F","referenceDesignators":null,"status":"x")", "X  F    0  -\n"},
    };
    // The same path is stubbed anew for each case, and the run that follows must receive that
    // case's answer.
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        srv.on("GET", "/v1/projects/42/bom", ok(bom(R"({"id":1,)" + tc.line + "}")));
        auto r = run({"project", "bom", "list", "42"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The header is the same for each case: both columns are one character wide, and the
        // header words, being longer, are written without padding.
        EXPECT_EQ(r.out, "BOM: 1 lines (0 resolved, 0 unresolved, 0 errored)\n\nPart  Footprint  Qty  Match\n" + tc.row);
    }
    EXPECT_THAT(srv.unusedStubs(), IsEmpty());
}

TEST_F(BomList, BothPartTextsNullGiveAnEmptyPart) {
    // The second line is there to give the part column a width, 3 from "10k". The empty part then
    // becomes 3 blanks, and with the separator 5 blanks stand before F.
    srv.on("GET", "/v1/projects/42/bom",
           ok(bom(R"({"id":1,"value":null,"description":null,"footprint":"F","status":"x"},)"
                  R"({"id":2,"value":"10k","footprint":"F","status":"x"})")));
    auto r = run({"project", "bom", "list", "42"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, testing::EndsWith("Part  Footprint  Qty  Match\n"
                                         "     F    0  -\n"
                                         "10k  F    0  -\n"));
}

TEST_F(BomList, SummaryIsPrintedAsSent) {
    // The counts contradict the single resolved line on purpose, to show that they are neither
    // recomputed nor clamped. 12345678901 does not fit in 32 bits, so it also checks that the
    // count is kept in a wider type.
    srv.on("GET", "/v1/projects/42/bom",
           ok(bom(R"({"id":1,"value":"X","footprint":"F","status":"resolved"})",
                  R"({"total":7,"resolved":-1,"unresolved":12345678901,"errored":3})")));
    auto r = run({"project", "bom", "list", "42"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, StartsWith("BOM: 7 lines (-1 resolved, 12345678901 unresolved, 3 errored)\n\n"));
}

// Both 42 and 0042 parse to the number 42 and go straight to the BOM, which is why that stub is
// queued twice. The name my-board is not a number, so the listing is fetched first. Two projects
// carry that name, and the first one, 43, is taken.
TEST_F(BomList, ProjectArgumentIsAnIdOrAName) {
    const std::string empty = R"({"bomLines":[],"summary":{}})";
    srv.on("GET", "/v1/projects/42/bom", ok(empty));
    srv.on("GET", "/v1/projects/42/bom", ok(empty));
    srv.on("GET", "/v1/projects?workspace=my-team",
           ok(R"({"projects":[{"id":7,"name":"other"},{"id":43,"name":"my-board"},{"id":44,"name":"my-board"}]})"));
    srv.on("GET", "/v1/projects/43/bom", ok(empty));
    EXPECT_EQ(run({"project", "bom", "list", "42"}).exitCode, 0);
    EXPECT_EQ(run({"project", "bom", "list", "0042"}).exitCode, 0);
    EXPECT_EQ(run({"project", "bom", "list", "my-board", "-w", "my-team"}).exitCode, 0);
    // The order matters as well: the listing request must come before the BOM request that uses
    // its ID.
    EXPECT_THAT(targets(), ElementsAre("GET /v1/projects/42/bom", "GET /v1/projects/42/bom",
                                       "GET /v1/projects?workspace=my-team", "GET /v1/projects/43/bom"));
}

TEST_F(BomList, JSONWritesEveryFieldAndNoTable) {
    srv.on("GET", "/v1/projects/42/bom",
           ok(R"({"bomLines":[{"id":1001,"value":"LM358","footprint":"SOIC-8","description":"Op amp <dual>",)"
              R"("referenceDesignators":["U1","U2"],"status":"resolved","resolvedPartMpn":"LM358DR",)"
              R"("resolvedPartDescription":"Dual op amp","resolvedManufacturer":"TI","extra":1},)"
              R"({"id":1002,"status":"unresolved"}],"summary":{"total":2,"resolved":1,"unresolved":1,"errored":0},"more":true})"));
    auto r = run({"project", "bom", "list", "42", "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\n"
              "  \"bomLines\": [\n"
              "    {\n"
              "      \"id\": 1001,\n"
              "      \"value\": \"LM358\",\n"
              "      \"footprint\": \"SOIC-8\",\n"
              "      \"description\": \"Op amp \\u003cdual\\u003e\",\n"
              "      \"referenceDesignators\": [\n"
              "        \"U1\",\n"
              "        \"U2\"\n"
              "      ],\n"
              "      \"status\": \"resolved\",\n"
              "      \"resolvedPartMpn\": \"LM358DR\",\n"
              "      \"resolvedPartDescription\": \"Dual op amp\",\n"
              "      \"resolvedManufacturer\": \"TI\"\n"
              "    },\n"
              "    {\n"
              "      \"id\": 1002,\n"
              "      \"value\": null,\n"
              "      \"footprint\": null,\n"
              "      \"description\": null,\n"
              "      \"referenceDesignators\": null,\n"
              "      \"status\": \"unresolved\",\n"
              "      \"resolvedPartMpn\": null,\n"
              "      \"resolvedPartDescription\": null,\n"
              "      \"resolvedManufacturer\": null\n"
              "    }\n"
              "  ],\n"
              "  \"summary\": {\n"
              "    \"total\": 2,\n"
              "    \"resolved\": 1,\n"
              "    \"unresolved\": 1,\n"
              "    \"errored\": 0\n"
              "  }\n"
              "}\n");
    EXPECT_EQ(r.err, "");
}

// Every failure shows the usage text, then the report; nothing reaches
// standard output.
TEST_F(BomList, FailuresShowUsageAndWriteNothing) {
    srv.on("GET", "/v1/projects/42/bom", status(404, R"({"error":"project not found","code":"NotFound"})"));
    // Unlike run, direct hands back the status itself, so the error's type and code can be
    // examined and not just the printed report.
    auto notFound = direct({"project", "bom", "list"}, {"42"});
    // The error is read below, which makes sense only for a failed status, so the test stops here
    // if the call succeeded.
    ASSERT_FALSE(notFound.status);
    const auto* apiErr = notFound.status.error().find<client::APIResponseError>();
    ASSERT_NE(apiErr, nullptr);
    EXPECT_EQ(apiErr->StatusCode, 404);
    EXPECT_TRUE(client::hasErrorCode(notFound.status.error(), "NotFound"));
    // This command leaves the usage text switched on for a failed request, unlike the show
    // command, which turns it off once it has a client.
    EXPECT_TRUE(notFound.usageOnFailure);
    EXPECT_EQ(notFound.out, "");

    struct Case {
        const char* name;
        std::vector<std::string> words;
        Reply reply;
        std::string error;  // in the report
    };
    // The cases cover an HTTP failure, three answers that cannot be decoded, and a name lookup
    // that succeeds but finds nothing. In the last one the failure comes from resolving the
    // project, before a BOM is requested.
    const Case cases[] = {
        {"API error", {"project", "bom", "list", "42"}, status(500, ""),
         "Status: 500 Internal Server Error\nResponse: <empty>\n"},
        {"empty answer", {"project", "bom", "list", "42"}, ok(""),
         "Error: decoding response: unexpected end of JSON input\n"},
        {"wrong kind", {"project", "bom", "list", "42"}, ok(R"({"bomLines":{}})"),
         "Error: decoding response: json: cannot decode object into \"bomLines\" (array)\n"},
        {"truncated", {"project", "bom", "list", "42"}, ok(R"({"bomLines":[{"id":1,"value":"10k")"),
         "Error: decoding response: unexpected end of JSON input\n"},
        {"unknown name", {"project", "bom", "list", "nope"}, ok(R"({"projects":[]})"),
         "Error: project \"nope\" not found\n"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // "nope" is not a number, so its first and only request is the listing. No workspace is
        // given, so that path has no query part.
        srv.on("GET", tc.words.back() == "nope" ? "/v1/projects" : "/v1/projects/42/bom", tc.reply);
        auto r = run(tc.words);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, StartsWith("Usage:\n  trellisfab project bom list <project> [flags]\n"));
        EXPECT_THAT(r.err, testing::HasSubstr(tc.error));
    }

    // Must come after the loop, whose cases need the login. No answer is queued for this run,
    // because it fails while getting the client, before a request is sent.
    logOut();
    auto loggedOut = run({"project", "bom", "list", "42"});
    EXPECT_EQ(loggedOut.exitCode, 1);
    EXPECT_THAT(loggedOut.err, StartsWith("Usage:"));
    EXPECT_THAT(loggedOut.err, testing::EndsWith("Error: not logged in — run `trellisfab auth login` first\n"));
    EXPECT_THAT(srv.unusedStubs(), IsEmpty());
}

TEST_F(BomList, CSVHasAHeaderAndOneRowPerLine) {
    // The second line carries a part number and a maker although it is unresolved, and both must
    // be missing from its row. The third has just an ID and an empty status: its quantity is still
    // written as 0, and its empty fields keep their commas so that the row has ten fields like the
    // header.
    srv.on("GET", "/v1/projects/42/bom",
           ok(bom(R"({"id":1001,"value":"10k","footprint":"R_0603","description":"Resistor","referenceDesignators":["R1","R2"],)"
                  R"("status":"resolved","resolvedPartMpn":"RC0603FR-0710KL","resolvedPartDescription":"Thick film",)"
                  R"("resolvedManufacturer":"Yageo"},)"
                  R"({"id":1002,"value":"100n","referenceDesignators":["C1"],"status":"unresolved",)"
                  R"("resolvedPartMpn":"GRM188","resolvedManufacturer":"Murata"},)"
                  R"({"id":1003,"status":""})")));
    auto r = run({"project", "bom", "list", "42", "--csv"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // No summary, no table; the part fields of a line that is not resolved
    // stay empty, as the table shows "-" for them.
    EXPECT_EQ(r.out,
              "References,Quantity,Value,Footprint,MPN,Manufacturer,Description,Part Description,Status,Line ID\r\n"
              "\"R1,R2\",2,10k,R_0603,RC0603FR-0710KL,Yageo,Resistor,Thick film,resolved,1001\r\n"
              "C1,1,100n,,,,,,unresolved,1002\r\n"
              ",0,,,,,,,,1003\r\n");
}

TEST_F(BomList, CSVQuotesWhatTheRFCSays) {
    struct Case {
        const char* name;
        // Pasted between quotes into the JSON answer, so its escapes are JSON escapes: the C++
        // text "a\\nb" reaches the server stub as a\nb and is decoded to a real line feed.
        std::string value;  // JSON string body
        std::string field;  // as written in the CSV
    };
    // In "quote doubled" the decoded value is 2" x 3". Each inner quote is doubled and the whole
    // is wrapped in quotes, so the field ends in three of them.
    const Case cases[] = {
        {"plain", "10k", "10k"},
        {"comma", "10k, 1%", "\"10k, 1%\""},
        {"quote doubled", R"(2\" x 3\")", "\"2\"\" x 3\"\"\""},
        {"line feed", "a\\nb", "\"a\nb\""},
        {"carriage return", "a\\rb", "\"a\rb\""},
        {"blanks kept unquoted", " a b ", " a b "},
        // Data, not terminal text: the bytes are the server's.
        {"control character kept", "a\\u001bb", "a\x1b" "b"},
        {"empty", "", ""},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // The designators R"1 and R2 are joined to R"1,R2 before quoting, so they form one quoted
        // field and the inner quote is doubled once.
        srv.on("GET", "/v1/projects/42/bom",
               ok(bom(R"({"id":1,"value":")" + tc.value + R"(","referenceDesignators":["R\"1","R2"],"status":"x"})")));
        auto r = run({"project", "bom", "list", "42", "--csv"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The leading \r\n ties the match to the start of the row, so extra text before the
        // references would fail. The six commas after the value enclose five empty fields, from
        // Footprint to Part Description.
        EXPECT_THAT(r.out, testing::EndsWith("\r\n\"R\"\"1,R2\",2," + tc.field + ",,,,,,x,1\r\n"));
    }
    EXPECT_THAT(srv.unusedStubs(), IsEmpty());
}

TEST_F(BomList, CSVWithJSONIsAUsageError) {
    // Each flag is valid by itself, so the command line parses and the command's own check refuses
    // the pair. That check comes before the client is created, so no stub is needed and the server
    // must see no request.
    auto r = run({"project", "bom", "list", "42", "--csv", "--json"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith("Usage:\n  trellisfab project bom list <project> [flags]\n"));
    EXPECT_THAT(r.err, testing::EndsWith("\n\nError: --csv and --json cannot be used together\n"));
    EXPECT_THAT(srv.requests(), IsEmpty());
}

TEST_F(BomList, CSVWithJqNamesJqNotTheJSONItImplies) {
    REQUIRE_LIBJQ();
    const std::vector<std::string> flagSets[] = {{"--csv", "--jq", ".lines"}, {"--jq", ".", "--json", "--csv"}};
    for (const auto& flags : flagSets) {
        std::vector<std::string> words = {"project", "bom", "list", "42"};
        words.insert(words.end(), flags.begin(), flags.end());
        auto r = run(words);
        const std::string label = ::testing::PrintToString(flags);
        EXPECT_EQ(r.exitCode, 1) << label;
        EXPECT_EQ(r.out, "") << label;
        EXPECT_THAT(r.err, StartsWith("Usage:\n  trellisfab project bom list <project> [flags]\n")) << label;
        EXPECT_THAT(r.err, testing::EndsWith("\n\nError: --jq and --csv cannot be used together\n")) << label;
    }
    EXPECT_THAT(srv.requests(), IsEmpty());
}

}  // namespace
