// What every listing command does with an empty answer, a missing or null
// list, and --json: one row per case. A new listing command joins the table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/command_fixture.h"

namespace {

using namespace commandtest;
using ::testing::IsEmpty;

// One run of a listing command: the loop below stubs target with body, runs words and expects out.
// Rows are filled by position, so the three strings must stay in this order; swapping two of them
// would still compile.
struct ListingCase {
    // The command line without the program name, one element per word, so an empty string is a
    // real empty argument.
    std::vector<std::string> words;
    std::string target;  // the one GET the command makes
    std::string body;    // what the server answers
    std::string out;     // exactly what the command writes
};

// The table form treats an empty, null or missing list alike, but --json keeps a difference: []
// stays [], while null and a missing key both print null. Keys the record does not define, such as
// "extra" and "more", vanish. Defined keys the server left out are filled in with 0, "" or, for
// optional fields, null. A BOM prints its summary and column heads even with no lines. An
// explicitly empty project workspace is still sent, as "workspace=". Issues are a bare array, so
// their null prints as a plain null.
const ListingCase kListingCases[] = {
    // project list
    {{"project", "list", "-w", ""}, "/v1/projects?workspace=", R"({"projects":[]})", "No projects found.\n"},
    {{"project", "list", "-w", "", "--json"}, "/v1/projects?workspace=", R"({"projects":[]})", "{\n  \"projects\": []\n}\n"},
    {{"project", "list", "-w", "", "--json"}, "/v1/projects?workspace=", R"({})", "{\n  \"projects\": null\n}\n"},
    {{"project", "list", "-w", "t", "--json"}, "/v1/projects?workspace=t",
     R"({"projects":[{"id":1,"name":"a<b","createdAt":"x","extra":true}],"more":1})",
     "{\n  \"projects\": [\n    {\n      \"id\": 1,\n      \"name\": \"a\\u003cb\",\n"
     "      \"description\": \"\",\n      \"createdAt\": \"x\",\n      \"updatedAt\": \"\",\n"
     "      \"latestRevisionId\": null,\n      \"latestRevisionNumber\": null\n    }\n  ]\n}\n"},
    // project revision list
    {{"project", "revision", "list", "42"}, "/v1/projects/42/revisions", R"({"revisions":[]})", "No revisions found.\n"},
    {{"project", "revision", "list", "42", "--json"}, "/v1/projects/42/revisions", R"({"revisions":[]})",
     "{\n  \"revisions\": []\n}\n"},
    {{"project", "revision", "list", "42", "--json"}, "/v1/projects/42/revisions", R"({"revisions":null})",
     "{\n  \"revisions\": null\n}\n"},
    {{"project", "revision", "list", "42", "--json"}, "/v1/projects/42/revisions",
     R"({"revisions":[{"id":1,"number":1,"createdAt":"t","edaTool":"kicad","unknown":5}]})",
     "{\n  \"revisions\": [\n    {\n      \"id\": 1,\n      \"number\": 1,\n      \"createdAt\": \"t\",\n"
     "      \"importedAt\": null,\n      \"edaTool\": \"kicad\",\n      \"edaError\": null\n    }\n  ]\n}\n"},
    // project bom list
    {{"project", "bom", "list", "42"}, "/v1/projects/42/bom", R"({"bomLines":[],"summary":{"total":0}})",
     "BOM: 0 lines (0 resolved, 0 unresolved, 0 errored)\n\nPart  Footprint  Qty  Match\n"},
    {{"project", "bom", "list", "42"}, "/v1/projects/42/bom", R"({"bomLines":null})",
     "BOM: 0 lines (0 resolved, 0 unresolved, 0 errored)\n\nPart  Footprint  Qty  Match\n"},
    {{"project", "bom", "list", "42"}, "/v1/projects/42/bom", R"({})",
     "BOM: 0 lines (0 resolved, 0 unresolved, 0 errored)\n\nPart  Footprint  Qty  Match\n"},
    {{"project", "bom", "list", "42", "--json"}, "/v1/projects/42/bom", R"({"bomLines":[],"summary":{"total":0}})",
     "{\n  \"bomLines\": [],\n  \"summary\": {\n    \"total\": 0,\n    \"resolved\": 0,\n"
     "    \"unresolved\": 0,\n    \"errored\": 0\n  }\n}\n"},
    {{"project", "bom", "list", "42", "--json"}, "/v1/projects/42/bom", R"({"bomLines":null,"extra":[1]})",
     "{\n  \"bomLines\": null,\n  \"summary\": {\n    \"total\": 0,\n    \"resolved\": 0,\n"
     "    \"unresolved\": 0,\n    \"errored\": 0\n  }\n}\n"},
    {{"project", "bom", "list", "42", "--json"}, "/v1/projects/42/bom",
     R"({"bomLines":[{"id":7,"referenceDesignators":[],"status":"a&b"}],"summary":{"total":1,"x":2}})",
     "{\n  \"bomLines\": [\n    {\n      \"id\": 7,\n      \"value\": null,\n      \"footprint\": null,\n"
     "      \"description\": null,\n      \"referenceDesignators\": [],\n      \"status\": \"a\\u0026b\",\n"
     "      \"resolvedPartMpn\": null,\n      \"resolvedPartDescription\": null,\n"
     "      \"resolvedManufacturer\": null\n    }\n  ],\n  \"summary\": {\n    \"total\": 1,\n"
     "    \"resolved\": 0,\n    \"unresolved\": 0,\n    \"errored\": 0\n  }\n}\n"},
    // workspace list
    {{"workspace", "list"}, "/v1/workspaces", R"({"workspaces":[]})", "No workspaces found.\n"},
    {{"workspace", "list"}, "/v1/workspaces", R"({"workspaces":null})", "No workspaces found.\n"},
    {{"workspace", "list"}, "/v1/workspaces", R"({})", "No workspaces found.\n"},
    {{"workspace", "list", "--json"}, "/v1/workspaces", R"({"workspaces":[]})", "{\n  \"workspaces\": []\n}\n"},
    {{"workspace", "list", "--json"}, "/v1/workspaces", R"({"workspaces":null})", "{\n  \"workspaces\": null\n}\n"},
    {{"workspace", "list", "--json"}, "/v1/workspaces", R"({"other":1})", "{\n  \"workspaces\": null\n}\n"},
    {{"workspace", "list", "--json"}, "/v1/workspaces", R"({"workspaces":[{"id":9,"slug":"a&b","extra":"x"}],"more":2})",
     "{\n  \"workspaces\": [\n    {\n      \"id\": 9,\n      \"slug\": \"a\\u0026b\",\n      \"name\": \"\"\n"
     "    }\n  ]\n}\n"},
    // part search (its no-result message goes to standard error, in search_test.cpp)
    {{"part", "search", "x", "--json"}, "/v1/parts?q=x", R"({"query":"x","exactMatches":[],"inexactMatches":[]})",
     "{\n  \"query\": \"x\",\n  \"exactMatches\": [],\n  \"inexactMatches\": []\n}\n"},
    {{"part", "search", "x", "--json"}, "/v1/parts?q=x", R"({"exactMatches":null})",
     "{\n  \"query\": \"\",\n  \"exactMatches\": null,\n  \"inexactMatches\": null\n}\n"},
    {{"part", "search", "x", "--json"}, "/v1/parts?q=x",
     R"({"query":"x","exactMatches":[{"id":3,"mpn":"a>b","available":1,"moq":null,"price":2}],"inexactMatches":[],"more":1})",
     "{\n  \"query\": \"x\",\n  \"exactMatches\": [\n    {\n      \"id\": 3,\n      \"mpn\": \"a\\u003eb\",\n"
     "      \"manufacturer\": \"\",\n      \"description\": null,\n      \"available\": 1,\n      \"moq\": null\n"
     "    }\n  ],\n  \"inexactMatches\": []\n}\n"},
    // order list
    {{"order", "list", "-w", "t"}, "/platform/v1/orders?workspace=t", R"({"orders":[]})", "No orders found.\n"},
    {{"order", "list", "-w", "t"}, "/platform/v1/orders?workspace=t", R"({"orders":null})", "No orders found.\n"},
    {{"order", "list", "-w", "t"}, "/platform/v1/orders?workspace=t", R"({})", "No orders found.\n"},
    {{"order", "list", "-w", "t", "--json"}, "/platform/v1/orders?workspace=t", R"({"orders":[]})", "{\n  \"orders\": []\n}\n"},
    {{"order", "list", "-w", "t", "--json"}, "/platform/v1/orders?workspace=t", R"({"orders":null})",
     "{\n  \"orders\": null\n}\n"},
    {{"order", "list", "-w", "t", "--json"}, "/platform/v1/orders?workspace=t", R"({"count":0})", "{\n  \"orders\": null\n}\n"},
    // issue list (a bare array)
    {{"issue", "list", "-w", "t"}, "/v1/issues?workspace=t", "[]", "No issues found.\n"},
    {{"issue", "list", "-w", "t"}, "/v1/issues?workspace=t", "null", "No issues found.\n"},
    {{"issue", "list", "-w", "t", "--json"}, "/v1/issues?workspace=t", "[]", "[]\n"},
    {{"issue", "list", "-w", "t", "--json"}, "/v1/issues?workspace=t", "null", "null\n"},
    {{"issue", "list", "-w", "t", "--json"}, "/v1/issues?workspace=t",
     R"([{"id":1,"title":"a&b","createdBy":{"email":"e","name":"n"},"comments":3}])",
     "[\n  {\n    \"id\": 1,\n    \"projectId\": 0,\n    \"orderId\": 0,\n    \"title\": \"a\\u0026b\",\n"
     "    \"status\": \"\",\n    \"createdBy\": {\n      \"id\": 0,\n      \"email\": \"e\"\n    },\n"
     "    \"createdAt\": \"\",\n    \"updatedAt\": \"\"\n  }\n]\n"},
};

class Listings : public CommandTest {};

// All rows run against one server and one fixture. The checks are EXPECTs, so a failing row does
// not keep the later ones from running.
TEST_F(Listings, EmptyNullAndJSON) {
    for (const auto& tc : kListingCases) {
        // Many rows share the same words and differ only in the reply, so the trace needs both to
        // name the failing row.
        SCOPED_TRACE(::testing::PrintToString(tc.words) + " <- " + tc.body);
        // Rows often reuse a target, for example /v1/workspaces with [], null and no list, so each
        // row sets its own reply just before its run.
        srv.on("GET", tc.target, ok(tc.body));
        auto r = run(tc.words);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The comparison is exact, down to indentation and the final newline, so a field added to
        // a record changes the expected text of its filled --json rows.
        EXPECT_EQ(r.out, tc.out);
        // A row fits this table only if its command succeeds and keeps standard error empty.
        EXPECT_EQ(r.err, "");
        // Checked inside the loop, so a command that asked for another target fails in its own row
        // and leaves no stub behind for the next.
        EXPECT_THAT(srv.unusedStubs(), IsEmpty());
    }
}

}  // namespace

namespace {

// Server text reaches the terminal with its control characters made
// visible; --json keeps the JSON writer's own escapes.
TEST_F(Listings, ControlCharactersFromTheServerAreEscaped) {
    srv.on("GET", "/v1/workspaces", ok(R"({"workspaces":[{"id":1,"slug":"t\u001b]0;x\u0007","name":"a\nforged"}]})"));
    auto r = run({"workspace", "list"});
    EXPECT_EQ(r.out, "Slug                 Name\nt\\x1b]0;x\\x07        a\\nforged\n");

    srv.on("GET", "/v1/projects/42", ok(R"({"id":42,"name":"b\u009b2J","description":"d\r"})"));
    auto show = run({"project", "show", "42"});
    EXPECT_THAT(show.out, ::testing::StartsWith("Project:  b\\u009b2J\nID:       42\nDesc:     d\\r\n"));

    srv.on("GET", "/v1/workspaces", ok(R"({"workspaces":[{"id":1,"slug":"t\u001b","name":""}]})"));
    EXPECT_EQ(run({"workspace", "list", "--json"}).out,
              "{\n  \"workspaces\": [\n    {\n      \"id\": 1,\n      \"slug\": \"t\\u001b\",\n      \"name\": \"\"\n    }\n  ]\n}\n");
}

// C1 controls (CSI U+009B, OSC U+009D, NEL U+0085) in --json: escaped on a
// terminal, which might obey them, and written as sent when piped; under
// --jq the filter decides, as for every other text.
TEST_F(Listings, C1ControlsInJSONAreEscapedOnATerminal) {
    const std::string answer = "{\"workspaces\":[{\"id\":1,\"slug\":\"a\xC2\x9B" "2J\",\"name\":\"\xC2\x9D" "0;t\xC2\x85\"}]}";
    const std::string piped = "{\n  \"workspaces\": [\n    {\n      \"id\": 1,\n      \"slug\": \"a\xC2\x9B" "2J\",\n"
                              "      \"name\": \"\xC2\x9D" "0;t\xC2\x85\"\n    }\n  ]\n}\n";
    const std::string terminal = "{\n  \"workspaces\": [\n    {\n      \"id\": 1,\n      \"slug\": \"a\\u009b2J\",\n"
                                 "      \"name\": \"\\u009d0;t\\u0085\"\n    }\n  ]\n}\n";
    for (const bool tty : {false, true, false}) {
        SCOPED_TRACE(tty ? "terminal" : "pipe");
        srv.on("GET", "/v1/workspaces", ok(answer));
        auto r = run({"workspace", "list", "--json"}, false, tty);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, tty ? terminal : piped);
    }
    EXPECT_THAT(srv.unusedStubs(), IsEmpty());
}

// An answer of millions of empty objects is refused by every listing
// command with the decoder's memory bound (each {} would be a whole record,
// a hundred times its text), not decoded into gigabytes.
TEST_F(Listings, AnAnswerOfEmptyObjectsIsRefusedNotDecoded) {
    std::string empties = "[{}";
    for (int i = 1; i < 1000000; ++i) empties += ",{}";
    empties += "]";
    struct Case {
        std::vector<std::string> words;
        std::string target, body;
        bool bounded;  // refused by the memory bound, else by its kind
    };
    const Case cases[] = {
        {{"order", "list", "-w", "t"}, "/platform/v1/orders?workspace=t", "{\"orders\":" + empties + "}", true},
        {{"project", "list", "-w", "t"}, "/v1/projects?workspace=t", "{\"projects\":" + empties + "}", true},
        {{"project", "bom", "list", "42"}, "/v1/projects/42/bom", "{\"bomLines\":" + empties + "}", true},
        {{"issue", "list", "-w", "t"}, "/v1/issues?workspace=t", empties, true},
        // A key given twice: the tree decides, under the same bound.
        {{"order", "list", "-w", "t"}, "/platform/v1/orders?workspace=t", "{\"orders\":" + empties + ",\"orders\":[]}",
         true},
        // Not the record's kind: refused as such, without a tree of it.
        {{"order", "list", "-w", "t"}, "/platform/v1/orders?workspace=t", empties, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words) + " <- " + c.body.substr(0, 20));
        srv.on("GET", c.target, ok(c.body));
        auto r = run(c.words);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, ::testing::HasSubstr(c.bounded ? "decoding response: json: decoding " +
                                                                std::to_string(c.body.size()) +
                                                                " bytes of JSON would take more than"
                                                          : "decoding response: json: cannot decode array into object"));
    }
}

}  // namespace
