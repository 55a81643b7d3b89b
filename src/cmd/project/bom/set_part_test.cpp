// `project bom set-part`: the request, the line it prints, JSON, and the
// number checks that come before anything else.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/errors.h"
#include "support/command_fixture.h"

namespace {

using namespace commandtest;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class BomSetPart : public CommandTest {};

TEST_F(BomSetPart, SendsThePartAndPrintsTheAnswer) {
    struct Case {
        std::vector<std::string> args;
        std::string target;
        std::string body;    // what the command sends
        std::string answer;  // what the server answers
        std::string out;
    };
    const Case cases[] = {
        {{"1003", "5001"}, "/v1/bom/1003/part", R"({"partId":5001})",
         R"({"partId":5001,"mpn":"LM358","manufacturer":"TI"})", "BOM 1003  resolved  LM358 (TI)\n"},
        {{"1003", "5001"}, "/v1/bom/1003/part", R"({"partId":5001})",
         R"({"partId":5001,"mpn":"LM358","manufacturer":""})", "BOM 1003  resolved  LM358\n"},
        // The line id printed is the parsed argument, not the server's echo.
        {{"+1003", "0005001"}, "/v1/bom/1003/part", R"({"partId":5001})", R"({"partId":9,"mpn":"X"})",
         "BOM 1003  resolved  X\n"},
        {{"0", "-2"}, "/v1/bom/0/part", R"({"partId":-2})", R"({})", "BOM 0  resolved  \n"},
        {{"-7", "1"}, "/v1/bom/-7/part", R"({"partId":1})", R"({"mpn":"R","manufacturer":"M","x":[1]})",
         "BOM -7  resolved  R (M)\n"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.args[0] + " " + tc.args[1]);
        srv.on("PUT", tc.target, ok(tc.answer));
        auto r = run({"project", "bom", "set-part", "--", tc.args[0], tc.args[1]});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, tc.out);
        EXPECT_EQ(r.err, "");
        ASSERT_FALSE(srv.requests().empty());
        const auto last = srv.requests().back();
        EXPECT_EQ(last.method + " " + last.target, "PUT " + tc.target);
        EXPECT_EQ(last.body, tc.body);
        EXPECT_EQ(last.header("content-type"), "application/json");
    }
}

TEST_F(BomSetPart, JSONWritesTheAnswerOnly) {
    srv.on("PUT", "/v1/bom/1003/part", ok(R"({"partId":5001,"mpn":"LM358","manufacturer":"T&I","extra":1})"));
    auto r = run({"project", "bom", "set-part", "1003", "5001", "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"partId\": 5001,\n  \"mpn\": \"LM358\",\n  \"manufacturer\": \"T\\u0026I\"\n}\n");
}

// The numbers are read before the credentials, the line id first; no
// request is made and no usage text shown.
TEST_F(BomSetPart, BadNumbersFailFirst) {
    struct Case {
        std::string lineArg, partArg;
        std::string err;
    };
    // With both arguments bad ("x" and "y") only the line id is reported. Blanks are not trimmed
    // and hexadecimal is not accepted. 9223372036854775808 is one more than a signed 64-bit
    // integer can hold, so overflow is reported like any other bad number instead of wrapping
    // round.
    const Case cases[] = {
        {"abc", "5001", "Error: bom-line-id must be a number, got \"abc\"\n"},
        {"1003", "x", "Error: part-id must be a number, got \"x\"\n"},
        {"x", "y", "Error: bom-line-id must be a number, got \"x\"\n"},
        {" 7", "1", "Error: bom-line-id must be a number, got \" 7\"\n"},
        {"7", "0x10", "Error: part-id must be a number, got \"0x10\"\n"},
        {"9223372036854775808", "1", "Error: bom-line-id must be a number, got \"9223372036854775808\"\n"},
        {"1", "", "Error: part-id must be a number, got \"\"\n"},
    };
    logOut();  // a bad number is reported even when logged out
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.lineArg + " " + tc.partArg);
        auto r = run({"project", "bom", "set-part", "--", tc.lineArg, tc.partArg});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, tc.err);
    }
    // Holds for all the cases together, as no request may have been logged by any of them.
    EXPECT_THAT(srv.requests(), IsEmpty());
}

TEST_F(BomSetPart, FailedCallsReportTheAPIErrorWithoutUsage) {
    struct Case {
        Reply reply;
        int status;        // of the APIResponseError, 0 for none
        std::string code;  // its error code
    };
    // The last body, "oops", is not JSON: the error keeps its status of 500 but has no code, so
    // the code check below is skipped for it.
    const Case cases[] = {
        {status(404, R"({"error":"BOM line 1003 not found","code":"NotFound"})"), 404, "NotFound"},
        {status(422, R"({"error":"part 5001 does not exist","code":"ValidationError"})"), 422, "ValidationError"},
        {status(500, "oops"), 500, ""},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.status);
        srv.on("PUT", "/v1/bom/1003/part", tc.reply);
        auto r = direct({"project", "bom", "set-part"}, {"1003", "5001"});
        ASSERT_FALSE(r.status);
        const auto* apiErr = r.status.error().find<client::APIResponseError>();
        // An ASSERT, because the pointer is dereferenced next and is null when the error is of
        // another type.
        ASSERT_NE(apiErr, nullptr);
        EXPECT_EQ(apiErr->StatusCode, tc.status);
        EXPECT_EQ(apiErr->Method, "PUT");
        if (!tc.code.empty()) {
            EXPECT_TRUE(client::hasErrorCode(r.status.error(), tc.code));
        }
        EXPECT_FALSE(r.usageOnFailure);
        EXPECT_EQ(r.out, "");
    }

    // The loop used up its replies, so one more is queued to see the same refusal as run renders
    // it.
    srv.on("PUT", "/v1/bom/1003/part", status(422, R"({"error":"part 5001 does not exist","code":"ValidationError"})"));
    auto shown = run({"project", "bom", "set-part", "1003", "5001"});
    EXPECT_EQ(shown.exitCode, 1);
    EXPECT_EQ(shown.out, "");
    EXPECT_THAT(shown.err, testing::StartsWith("Error: API request returned a non-success response.\n"));
    // The address of the stub server is taken from srv, as the message quotes the full URL.
    EXPECT_THAT(shown.err, HasSubstr("Request: PUT " + srv.url() + "/v1/bom/1003/part\nStatus: 422 Unprocessable Entity\n"));
}

TEST_F(BomSetPart, AnswersThatDoNotDecodeFail) {
    for (int code : {200, 204}) {
        SCOPED_TRACE(code);
        srv.on("PUT", "/v1/bom/1003/part", status(code, ""));
        auto r = run({"project", "bom", "set-part", "1003", "5001"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Error: decoding response: unexpected end of JSON input\n");
    }
    srv.on("PUT", "/v1/bom/1003/part", ok(R"({"partId":"5001"})"));
    auto wrongKind = run({"project", "bom", "set-part", "1003", "5001"});
    EXPECT_EQ(wrongKind.exitCode, 1);
    EXPECT_EQ(wrongKind.out, "");
    EXPECT_EQ(wrongKind.err, "Error: decoding response: json: cannot decode string into \"partId\" (integer)\n");

    logOut();
    auto loggedOut = run({"project", "bom", "set-part", "1003", "5001"});
    EXPECT_EQ(loggedOut.err, "Error: not logged in — run `trellisfab auth login` first\n");
}

}  // namespace
