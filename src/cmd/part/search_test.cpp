// `part search`: the query as sent, the two groups with their rule, the cut
// descriptions, the no-result message, and failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/command_fixture.h"

namespace {

using namespace commandtest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The query here is x whatever was searched, so a message that names the typed text must have
// taken it from the argument and not from the reply.
constexpr const char* kNothing = R"({"query":"x","exactMatches":[],"inexactMatches":[]})";

TEST_F(CommandTest, PartSearchSendsTheQueryFormEncodedAsTyped) {
    struct Case {
        std::string query;
        std::string target;
        std::string err;  // the no-result message quotes the query as typed
    };
    const Case cases[] = {
        {"LM358", "/v1/parts?q=LM358", "No parts found for \"LM358\"\n"},
        {"100nF 0402", "/v1/parts?q=100nF+0402", "No parts found for \"100nF 0402\"\n"},
        {"a&b/c+d", "/v1/parts?q=a%26b%2Fc%2Bd", "No parts found for \"a&b/c+d\"\n"},
        {" 10k ", "/v1/parts?q=+10k+", "No parts found for \" 10k \"\n"},
        {"", "/v1/parts?q=", "No parts found for \"\"\n"},
        {"-._~=?#%", "/v1/parts?q=-._~%3D%3F%23%25", "No parts found for \"-._~=?#%\"\n"},
        {"10µF \"x\"", "/v1/parts?q=10%C2%B5F+%22x%22", "No parts found for \"10µF \\\"x\\\"\"\n"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.query);
        srv.on("GET", tc.target, ok(kNothing));
        auto r = run({"part", "search", "--", tc.query});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, tc.err);
        EXPECT_THAT(srv.unusedStubs(), IsEmpty());
    }
}

TEST_F(CommandTest, PartSearchNullOrMissingListsFindNothing) {
    for (const char* body : {R"({"query":"x","exactMatches":null,"inexactMatches":null})", R"({})",
                             R"({"exactMatches":[],"inexactMatches":null})"}) {
        SCOPED_TRACE(body);
        srv.on("GET", "/v1/parts?q=x", ok(body));
        auto r = run({"part", "search", "x"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "No parts found for \"x\"\n");
    }
}

// Builds one part as JSON. The description is inserted raw, so the caller passes its own quotes or
// the word null; mpn and manufacturer get their quotes here and must need no escaping.
std::string part(const std::string& mpn, const std::string& manufacturer, const std::string& description,
                 int available) {
    return R"({"id":1,"mpn":")" + mpn + R"(","manufacturer":")" + manufacturer + R"(","description":)" + description +
           R"(,"available":)" + std::to_string(available) + R"(,"moq":null})";
}

// Columns are 20, 24 and 40 wide with one space between them; the last column is not padded.
const std::string kHeader =
    "MPN                  Manufacturer             Description                              Available\n";
// The rule is 90 characters but 270 bytes, since U+2500 takes three bytes in UTF-8.
const std::string kRule = [] {
    std::string r;
    for (int i = 0; i < 90; ++i) r += "\u2500";
    return r + "\n";
}();

TEST_F(CommandTest, PartSearchTableGroupsAndRule) {
    const std::string a = part("LM358DR", "Texas Instruments", R"("Dual op-amp")", 1200);
    const std::string b = part("LM358N", "onsemi", "null", 0);
    const std::string lineA =
        "LM358DR              Texas Instruments        Dual op-amp                              1200\n";
    const std::string lineB = "LM358N               onsemi                                                            0\n";
    struct Case {
        std::string name;
        std::string body;
        std::string out;
    };
    const Case cases[] = {
        {"both groups", R"({"exactMatches":[)" + a + "," + b + R"(],"inexactMatches":[)" + b + "," + a + "," + b + "]}",
         kHeader + lineA + lineB + kRule + lineB + lineA + lineB},
        {"only exact", R"({"exactMatches":[)" + a + R"(],"inexactMatches":[]})", kHeader + lineA},
        {"only inexact, exact null", R"({"exactMatches":null,"inexactMatches":[)" + b + "]}", kHeader + lineB},
        {"only inexact, exact missing", R"({"inexactMatches":[)" + a + "," + b + "]}", kHeader + lineA + lineB},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        srv.on("GET", "/v1/parts?q=LM358", ok(tc.body));
        auto r = run({"part", "search", "LM358"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, tc.out);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(CommandTest, PartSearchCutsDescriptionsOnCodePoints) {
    const std::string ascii37 = "Resistor 10k 1% 0402 thick film 50V x";
    ASSERT_EQ(ascii37.size(), 37u);
    struct Case {
        std::string name;
        std::string part;
        std::string line;
    };
    const std::string omega38 = [] {
        std::string s;
        for (int i = 0; i < 38; ++i) s += "Ω";
        return s;
    }();
    const std::string omega35 = omega38.substr(0, 35 * 2);
    const Case cases[] = {
        {"38 characters whole", part("R1", "Yageo", "\"" + ascii37 + "y\"", 5),
         "R1                   Yageo                    " + ascii37 + "y   5\n"},
        {"39 characters cut", part("R1", "Yageo", "\"" + ascii37 + "yz\"", 5),
         "R1                   Yageo                    Resistor 10k 1% 0402 thick film 50V...   5\n"},
        {"38 non-ASCII characters whole", part("R2", "Vishay", "\"" + omega38 + "\"", 7),
         "R2                   Vishay                   " + omega38 + "   7\n"},
        {"39 non-ASCII characters cut", part("R2", "Vishay", "\"" + omega38 + "Ω\"", 7),
         "R2                   Vishay                   " + omega35 + "...   7\n"},
        {"null description", part("C1", "Murata", "null", -3),
         "C1                   Murata                   " + std::string(40, ' ') + " -3\n"},
        {"long MPN and manufacturer pushed right", part("GRM155R71C104KA88D-EXTRA", "Murata Manufacturing Co., Ltd.", "\"\"", 9),
         "GRM155R71C104KA88D-EXTRA Murata Manufacturing Co., Ltd. " + std::string(40, ' ') + " 9\n"},
        {"non-ASCII names padded by code points", part("Ω-1", "Señor Ω", "\"é\"", 1),
         "Ω-1                  Señor Ω                  é                                        1\n"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        srv.on("GET", "/v1/parts?q=p", ok(R"({"exactMatches":[)" + tc.part + "]}"));
        auto r = run({"part", "search", "p"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, kHeader + tc.line);
    }
}

TEST_F(CommandTest, PartSearchJSONIsTheWholeAnswer) {
    srv.on("GET", "/v1/parts?q=lm358",
           ok(R"({"query":"LM358","exactMatches":[{"id":9007199254740993,"mpn":"LM358","manufacturer":"TI",)"
              R"("description":null,"available":-1,"moq":2500,"price":1.5}],"inexactMatches":[],"total":1})"));
    auto r = run({"part", "search", "lm358", "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\n  \"query\": \"LM358\",\n  \"exactMatches\": [\n    {\n      \"id\": 9007199254740993,\n"
              "      \"mpn\": \"LM358\",\n      \"manufacturer\": \"TI\",\n      \"description\": null,\n"
              "      \"available\": -1,\n      \"moq\": 2500\n    }\n  ],\n  \"inexactMatches\": []\n}\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(CommandTest, PartSearchFailuresShowUsageAndWriteNothing) {
    struct Case {
        std::string name;
        Reply reply;
        std::string report;
    };
    const Case cases[] = {
        {"server error", status(500, R"({"error":"catalogue offline","code":"Internal"})"),
         "\nError: API request returned a non-success response.\nType: API_RESPONSE_ERROR\nRequest: GET " + srv.url() +
             "/v1/parts?q=x\nStatus: 500 Internal Server Error\n"
                 R"(Response: {"error":"catalogue offline","code":"Internal"})"
                 "\nMeaning: the API was reached and returned an application error.\n"},
        {"empty body", ok(""), "\nError: decoding response: unexpected end of JSON input\n"},
        {"wrong kind", ok(R"({"exactMatches":{}})"), "\nError: decoding response: json: cannot decode object into "
                                                     "\"exactMatches\" (array)\n"},
        {"available out of range", ok(R"({"exactMatches":[{"available":4294967296}]})"),
         "\nError: decoding response: json: number 4294967296 out of range for \"exactMatches[0].available\"\n"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        srv.on("GET", "/v1/parts?q=x", tc.reply);
        auto r = run({"part", "search", "x"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, StartsWith("Usage:\n  trellisfab part search <query> [flags]\n"));
        EXPECT_THAT(r.err, HasSubstr(tc.report));
        EXPECT_THAT(r.err, testing::Not(HasSubstr("No parts found")));
    }

    logOut();
    auto loggedOut = run({"part", "search", "x"});
    EXPECT_EQ(loggedOut.exitCode, 1);
    EXPECT_THAT(loggedOut.err, StartsWith("Usage:"));
    EXPECT_THAT(loggedOut.err, HasSubstr("\nError: not logged in — run `trellisfab auth login` first\n"));
    EXPECT_THAT(targets(), testing::SizeIs(4));  // nothing sent once logged out
}

}  // namespace
