// `project bom set-dnp` and `clear-dnp` (runPlacementDnpMutation): the
// value sent, the reference as one escaped path segment, the line printed
// from the answer, JSON, and failures.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/errors.h"
#include "support/command_fixture.h"

namespace {

using namespace commandtest;
using ::testing::IsEmpty;

class BomPlacementDnp : public CommandTest {};

TEST_F(BomPlacementDnp, SendsTheValueAndPrintsTheAnswer) {
    struct Case {
        const char* verb;
        std::string lineArg, ref;
        std::string target;
        std::string body;
        std::string answer;
        std::string out;
    };
    const Case cases[] = {
        {"set-dnp", "1001", "C3", "/v1/bom/1001/placements/C3/dnp", R"({"dnp":true})", R"({"ref":"C3","dnp":true})",
         "C3  DNP\n"},
        {"clear-dnp", "1001", "C3", "/v1/bom/1001/placements/C3/dnp", R"({"dnp":false})", R"({"ref":"C3","dnp":false})",
         "C3  Fit\n"},
        // The server's word stands, for the state and for the reference.
        {"set-dnp", "1001", "C3", "/v1/bom/1001/placements/C3/dnp", R"({"dnp":true})", R"({"ref":"c3","dnp":false})",
         "c3  Fit\n"},
        {"clear-dnp", "+01001", "C3", "/v1/bom/1001/placements/C3/dnp", R"({"dnp":false})", R"({})", "  Fit\n"},
        {"set-dnp", "-5", "R1", "/v1/bom/-5/placements/R1/dnp", R"({"dnp":true})", R"({"ref":"R1","dnp":true})",
         "R1  DNP\n"},
        // One path segment: the slash, blank and query characters escaped,
        // the sub-delimiters the segment allows kept.
        {"set-dnp", "1001", "R1/2", "/v1/bom/1001/placements/R1%2F2/dnp", R"({"dnp":true})",
         R"({"ref":"R1/2","dnp":true})", "R1/2  DNP\n"},
        {"set-dnp", "1001", "C 3", "/v1/bom/1001/placements/C%203/dnp", R"({"dnp":true})", R"({"ref":"C 3","dnp":true})",
         "C 3  DNP\n"},
        {"set-dnp", "1001", "a+b:c=d@e$f&g~h.i_j-k", "/v1/bom/1001/placements/a+b:c=d@e$f&g~h.i_j-k/dnp",
         R"({"dnp":true})", R"({"ref":"x","dnp":true})", "x  DNP\n"},
        {"set-dnp", "1001", "..?#%", "/v1/bom/1001/placements/..%3F%23%25/dnp", R"({"dnp":true})",
         R"({"ref":"x","dnp":true})", "x  DNP\n"},
        {"set-dnp", "1001", "Ω1", "/v1/bom/1001/placements/%CE%A91/dnp", R"({"dnp":true})", R"({"ref":"Ω1","dnp":true})",
         "Ω1  DNP\n"},
        {"clear-dnp", "1001", "", "/v1/bom/1001/placements//dnp", R"({"dnp":false})", R"({"ref":"","dnp":false})",
         "  Fit\n"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(std::string(tc.verb) + " " + tc.lineArg + " " + tc.ref);
        srv.on("PUT", tc.target, ok(tc.answer));
        auto r = run({"project", "bom", tc.verb, "--", tc.lineArg, tc.ref});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, tc.out);
        EXPECT_EQ(r.err, "");
        ASSERT_FALSE(srv.requests().empty());
        const auto last = srv.requests().back();
        EXPECT_EQ(last.method + " " + last.target, "PUT " + tc.target);
        EXPECT_EQ(last.body, tc.body);
    }
}

TEST_F(BomPlacementDnp, JSONWritesTheAnswerOnly) {
    // Two replies for one target are handed out in the order queued: set-dnp takes this one,
    // clear-dnp the next.
    srv.on("PUT", "/v1/bom/1001/placements/C3/dnp", ok(R"({"ref":"C3","dnp":true,"line":1001})"));
    srv.on("PUT", "/v1/bom/1001/placements/C3/dnp", ok(R"({"ref":"C3"})"));
    auto set = run({"project", "bom", "set-dnp", "1001", "C3", "--json"});
    EXPECT_EQ(set.exitCode, 0) << set.err;
    // The output is written from the decoded response, not copied from the body, so the unknown
    // "line" field is gone.
    EXPECT_EQ(set.out, "{\n  \"ref\": \"C3\",\n  \"dnp\": true\n}\n");
    auto clear = run({"project", "bom", "clear-dnp", "1001", "C3", "--json"});
    EXPECT_EQ(clear.exitCode, 0) << clear.err;
    // The second answer has no "dnp" at all; the field keeps its false default and is still
    // written.
    EXPECT_EQ(clear.out, "{\n  \"ref\": \"C3\",\n  \"dnp\": false\n}\n");
}

TEST_F(BomPlacementDnp, BadLineIdFailsBeforeTheCredentials) {
    // Logged out, a command that read the credentials first would fail with another message, so
    // the exact text below proves the order of the checks.
    logOut();
    for (const char* verb : {"set-dnp", "clear-dnp"}) {
        // A fraction, a digit separator and an empty argument are refused as firmly as plain
        // letters.
        for (const std::string arg : {"C3", "1.0", "1_000", ""}) {
            SCOPED_TRACE(std::string(verb) + " " + arg);
            auto r = run({"project", "bom", verb, "--", arg, "C3"});
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "Error: bom-line-id must be a number, got \"" + arg + "\"\n");
        }
    }
    EXPECT_THAT(srv.requests(), IsEmpty());
}

TEST_F(BomPlacementDnp, FailuresWriteNothingAndShowNoUsage) {
    struct Case {
        const char* verb;
        Reply reply;
        int status;  // of the APIResponseError, 0 when it is another error
        std::string code;
        std::string err;  // the whole standard error, when not an API error
    };
    const Case cases[] = {
        {"set-dnp", status(404, R"({"error":"placement \"C3\" not found on BOM line 1001","code":"NotFound"})"), 404,
         "NotFound", ""},
        {"clear-dnp", status(422, R"({"error":"dnp must be a boolean","code":"ValidationError"})"), 422,
         "ValidationError", ""},
        {"set-dnp", ok(""), 0, "", "Error: decoding response: unexpected end of JSON input\n"},
        {"clear-dnp", status(204, ""), 0, "", "Error: decoding response: unexpected end of JSON input\n"},
        {"set-dnp", ok(R"({"ref":"C3","dnp":"yes"})"), 0, "",
         "Error: decoding response: json: cannot decode string into \"dnp\" (boolean)\n"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(std::string(tc.verb) + " " + std::to_string(tc.reply.status) + " " + tc.reply.body);
        srv.on("PUT", "/v1/bom/1001/placements/C3/dnp", tc.reply);
        auto r = direct({"project", "bom", tc.verb}, {"1001", "C3"});
        ASSERT_FALSE(r.status);
        EXPECT_FALSE(r.usageOnFailure);
        EXPECT_EQ(r.out, "");
        const auto* apiErr = r.status.error().find<client::APIResponseError>();
        if (tc.status) {
            ASSERT_NE(apiErr, nullptr);
            EXPECT_EQ(apiErr->StatusCode, tc.status);
            EXPECT_TRUE(client::hasErrorCode(r.status.error(), tc.code));
        } else {
            EXPECT_EQ(apiErr, nullptr);
            srv.on("PUT", "/v1/bom/1001/placements/C3/dnp", tc.reply);
            auto shown = run({"project", "bom", tc.verb, "1001", "C3"});
            EXPECT_EQ(shown.exitCode, 1);
            EXPECT_EQ(shown.out, "");
            EXPECT_EQ(shown.err, tc.err);
        }
    }
}

}  // namespace
