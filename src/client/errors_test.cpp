#include "client/errors.h"

#include <gtest/gtest.h>

namespace {

using client::APIRequestError;
using client::APIResponseError;
using client::TransportError;

// Stands for a transport failure without using the network. Its text is the operation, the quoted
// URL and the reason, and the reason can also be read on its own.
util::Error refused(const std::string& url) {
    return util::make<TransportError>("Get", url, util::makeError("connect: connection refused"));
}

TEST(APIErrorText, RequestErrorQuotesTheURLAndShowsTheCause) {
    util::Error e = util::make<APIRequestError>("GET", "http://localhost:1/v1/x", refused("http://localhost:1/v1/x"));
    EXPECT_EQ(e.text(),
              R"(request failed: GET "http://localhost:1/v1/x": Get "http://localhost:1/v1/x": connect: connection refused)");
    // The chain goes on into the transport's failure and its reason.
    ASSERT_NE(e.cause(), nullptr);
    const auto* t = e.cause()->as<TransportError>();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Reason.text(), "connect: connection refused");
}

TEST(APIErrorText, URLIsQuotedWithEscapes) {
    // The URL holds one quote and one backslash. Each gets a backslash in front of it in the text,
    // so the end of the quoted URL stays recognizable.
    util::Error e = util::make<APIRequestError>("POST", "http://h/a\"b\\c", util::makeError("boom"));
    EXPECT_EQ(e.text(), R"(request failed: POST "http://h/a\"b\\c": boom)");
    util::Error t = util::make<TransportError>("Put", "http://h/\"", util::makeError("reset"));
    EXPECT_EQ(t.text(), R"(Put "http://h/\"": reset)");
}

TEST(APIErrorText, ResponseErrorSummarizesTheBody) {
    struct Case {
        int status;
        std::string body;
        std::string want;
    };
    // White space goes only at the ends: the HTML page keeps its inner line breaks.
    const std::vector<Case> cases = {
        {404, R"({"error": "project not found", "code": "NotFound"})", "API error 404: project not found (NotFound)"},
        {502, "\n<html>\n<body>Bad gateway</body>\n</html>\n", "API error 502: <html>\n<body>Bad gateway</body>\n</html>"},
        {500, "", "API error 500: empty response body"},
        {409, R"({"error":"exists","code":"ProjectAlreadyExists"})", "API error 409: exists (ProjectAlreadyExists)"},
    };
    for (const auto& c : cases) {
        util::Error e = util::make<APIResponseError>("GET", "http://h/v1/x", c.status, c.body);
        EXPECT_EQ(e.text(), c.want);
        // A received answer ends the chain, with no deeper failure below it.
        EXPECT_EQ(e.cause(), nullptr);
    }
}

TEST(SummarizeAPIError, Table) {
    struct Case {
        std::string name;
        std::string body;
        std::string want;
    };
    // One field of the wrong type spoils the whole record: with "code":7 even the good message is
    // passed over and the raw text shown, while "code":null just counts as no code. Anything
    // behind the first JSON value has the same effect. Trimming knows Unicode white space, so a
    // no-break space at either end goes as well.
    const std::vector<Case> cases = {
        {"empty", "", "empty response body"},
        {"only white space", " \n\t\r ", "empty response body"},
        {"only Unicode white space", "\xC2\xA0\xE3\x80\x80\n", "empty response body"},
        {"message and code", R"({"error":"project not found","code":"NotFound"})", "project not found (NotFound)"},
        {"empty code", R"({"error":"boom","code":""})", "boom"},
        {"no code", R"({"error":"boom"})", "boom"},
        {"null code", R"({"error":"boom","code":null})", "boom"},
        {"extra keys ignored", R"({"error":"boom","code":"C","details":{"a":1}})", "boom (C)"},
        {"null body", "null", "null"},
        {"null body with white space", "  null\n", "null"},
        {"no error key", R"({"code":"NotFound"})", R"({"code":"NotFound"})"},
        {"empty error", R"({"error":"","code":"X"})", R"({"error":"","code":"X"})"},
        {"null error", R"({"error":null,"code":"X"})", R"({"error":null,"code":"X"})"},
        {"numeric error", R"({"error":42,"code":"X"})", R"({"error":42,"code":"X"})"},
        {"numeric code", R"({"error":"boom","code":7})", R"({"error":"boom","code":7})"},
        {"list", "[1, 2]", "[1, 2]"},
        {"JSON text", R"("just text")", R"("just text")"},
        {"two objects", R"({"error":"a"} {"error":"b"})", R"({"error":"a"} {"error":"b"})"},
        {"object then garbage", R"({"error":"a"} trailing)", R"({"error":"a"} trailing)"},
        {"truncated object", R"({"error":"a")", R"({"error":"a")"},
        {"line breaks around an object", "\n\n  {\"error\": \"e\", \"code\": \"C\"}\r\n\n", "e (C)"},
        {"multi-line text keeps inner breaks", "\n  line one\n\n  line two  \n", "line one\n\n  line two"},
        {"Unicode white space trimmed", "\xE2\x80\x83plain\xC2\x85", "plain"},
        {"message kept as sent", R"({"error":"line1\nline2 <b>"})", "line1\nline2 <b>"},
    };
    for (const auto& c : cases) EXPECT_EQ(client::summarizeAPIError(c.body), c.want) << c.name;
}

}  // namespace

namespace {

// An API error is found by its code in the decoded record, and also where
// its text carries the code (a plain-text body, a record whose "error" is
// not a text); nothing else counts.
TEST(HasErrorCode, DecodedCodeOrTheErrorsText) {
    struct Case {
        const char* what;
        std::string body;
        bool want;
    };
    const Case cases[] = {
        {"record with the code", R"({"error":"project exists","code":"ProjectAlreadyExists"})", true},
        {"escaped code, empty message", R"({"error":"","code":"Project\u0041lreadyExists"})", true},
        {"plain-text body", "ProjectAlreadyExists", true},
        {"error that is not a text", R"({"error":{"why":1},"code":"ProjectAlreadyExists"})", true},
        {"other code", R"({"error":"gone","code":"NotFound"})", false},
        {"empty body", "", false},
    };
    for (const auto& c : cases) {
        util::Error e = util::wrap("creating project",
                                   util::make<APIResponseError>("POST", "http://h/v1/projects", 409, c.body));
        EXPECT_EQ(client::hasErrorCode(e, "ProjectAlreadyExists"), c.want) << c.what;
    }
    // Only an answer of the API counts, not a text that happens to hold the code.
    EXPECT_FALSE(client::hasErrorCode(util::makeError("ProjectAlreadyExists"), "ProjectAlreadyExists"));
}

}  // namespace
