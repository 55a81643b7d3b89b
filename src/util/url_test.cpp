#include "util/url.h"

#include <gtest/gtest.h>

namespace {

using util::URL;

TEST(SchemeOf, LeadingSchemeOrNothing) {
    struct Case {
        std::string in, want;
    };
    // "a1-.+" uses each kind of character allowed after the first letter, while "1http" fails
    // because a digit may not lead. "HTTP" shows that the case is kept.
    const Case cases[] = {
        {"https://api", "https"},
        {"HTTP://x", "HTTP"},
        {"svn+ssh://x", "svn+ssh"},
        {"a1-.+:rest", "a1-.+"},
        {"mailto:x", "mailto"},
        {"://x", ""},
        {"1http://x", ""},
        {"/v1/projects", ""},
        {"localhost", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(util::schemeOf(c.in), c.want) << c.in;
}

TEST(ParseURL, SplitsEveryPart) {
    // The escapes "%20" and "%2F" must come back as written, which shows that nothing is decoded.
    // "%zz" would be refused in the path or fragment.
    auto u = util::parseURL("https://us%20er:pw@Example.COM:8443/a%2Fb/c?x=1&y=%zz#frag");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme, "https");
    EXPECT_TRUE(u->hasAuthority);
    EXPECT_EQ(u->userinfo, "us%20er:pw");
    EXPECT_EQ(u->host, "Example.COM");
    EXPECT_EQ(u->port, "8443");
    EXPECT_EQ(u->path, "/a%2Fb/c");
    EXPECT_EQ(u->rawQuery, "x=1&y=%zz");  // the query is not checked
    EXPECT_EQ(u->fragment, "frag");

    // The address itself contains colons, so this passes only if the port is looked for behind the
    // bracket. With no slash after the authority the path is empty.
    auto v6 = util::parseURL("http://[::1]:8080");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host, "::1");
    EXPECT_EQ(v6->port, "8080");
    EXPECT_EQ(v6->path, "");

    // No scheme and no "//": the text is a relative reference. The raw blank passes, as only
    // control characters are refused in a query.
    auto rel = util::parseURL("/v1/projects?workspace=a b");
    ASSERT_TRUE(rel);
    EXPECT_EQ(rel->scheme, "");
    EXPECT_FALSE(rel->hasAuthority);
    EXPECT_EQ(rel->path, "/v1/projects");
    EXPECT_EQ(rel->rawQuery, "workspace=a b");

    // Without "//" the "@" does not mark user information; the whole address is the path.
    auto opaque = util::parseURL("mailto:someone@example.com");
    ASSERT_TRUE(opaque);
    EXPECT_FALSE(opaque->hasAuthority);
    EXPECT_EQ(opaque->path, "someone@example.com");

    // A colon with no digits after it is valid and reads like no port at all.
    auto noPort = util::parseURL("http://localhost:/x");
    ASSERT_TRUE(noPort);
    EXPECT_EQ(noPort->host, "localhost");
    EXPECT_EQ(noPort->port, "");
}

TEST(ParseURL, RefusesMalformedText) {
    struct Case {
        const char* why;
        std::string in;
        // Accepted neighbours sit among the refused inputs, so a parser that refuses too much
        // fails here as well.
        bool ok;
    };
    const Case cases[] = {
        {"control character", "http://localhost/\x01", false},
        {"broken escape in the path", "http://localhost/%zz", false},
        {"broken escape in the fragment", "http://localhost/#%4", false},
        {"colon where the scheme should be", "::not a url", false},
        {"colon in the first segment of a relative reference", "1http://localhost", false},
        {"colon after the first segment", "./a:b", true},
        {"port not all digits", "http://localhost:80a", false},
        {"unclosed bracket", "http://[::1", false},
        {"text after the bracket", "http://[::1]x", false},
        {"blank in the host", "http://local host/", false},
        {"blank in the user information", "http://us er@localhost/", false},
        {"escapes in the host", "http://%6cocalhost/", true},
        {"broken escape in the host", "http://%6/", false},
        {"empty", "", true},
    };
    // Only acceptance is compared here; the contents of the parts are checked in the test above.
    for (const auto& c : cases) EXPECT_EQ(util::parseURL(c.in).has_value(), c.ok) << c.why;
}

TEST(PercentDecode, EscapesAndPlus) {
    struct Case {
        std::string in;
        bool plusAsSpace;
        std::optional<std::string> want;
    };
    // "%", "%4" and "a%4" end inside an escape and guard the bounds check; "%zz" and "%g0" are
    // long enough but have bad digits. "%2B" stays "+" even with plusAsSpace, because a decoded
    // plus is not read again.
    const Case cases[] = {
        {"", false, ""},
        {"/cb", false, "/cb"},
        {"a%2Fb%20c", false, "a/b c"},
        {"%e2%82%ac", false, "\xE2\x82\xAC"},
        {"a+b", false, "a+b"},
        {"a+b", true, "a b"},
        {"%2B", true, "+"},
        {"%", false, std::nullopt},
        {"%4", false, std::nullopt},
        {"a%4", false, std::nullopt},
        {"%zz", false, std::nullopt},
        {"%g0", true, std::nullopt},
    };
    // Compares optionals, so an empty string and a refusal are different results.
    for (const auto& c : cases) EXPECT_EQ(util::percentDecode(c.in, c.plusAsSpace), c.want) << c.in;
}

TEST(EscapePathSegment, KeepsTheSegmentSetEscapesTheRest) {
    struct Case {
        std::string in, want;
    };
    // The last case passes a length of 2 because a string built from a plain literal would stop at
    // the NUL. The é case shows that escaping goes byte by byte, giving two escapes for one
    // character.
    const Case cases[] = {
        {"R1", "R1"},
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"$&+:=@", "$&+:=@"},
        {"a b", "a%20b"},
        {"U1/2", "U1%2F2"},
        {"?#%;,", "%3F%23%25%3B%2C"},
        {"!'()*[]\"<>\\^`{|}", "%21%27%28%29%2A%5B%5D%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {"\xC3\xA9", "%C3%A9"},
        {std::string("\0\x7f", 2), "%00%7F"},
    };
    for (const auto& c : cases) EXPECT_EQ(util::escapePathSegment(c.in), c.want) << c.in;
}

TEST(FormEncode, SortedNamesRepeatedValuesFormEscaping) {
    struct Case {
        const char* name;
        util::QueryValues in;
        std::string want;
    };
    // QueryValues is a map, so the order in which names are written here has no effect: "B" (0x42)
    // comes out before "a" (0x61). "\xC2\xB5" and "F" are separate literals because F would
    // otherwise be read as another digit of the hex escape.
    const Case cases[] = {
        {"nothing", {}, ""},
        {"one value", {{"q", {"RC0603 10k"}}}, "q=RC0603+10k"},
        {"empty value kept", {{"q", {""}}}, "q="},
        {"names sorted, values in order",
         {{"workspace", {"my-team"}}, {"status", {"open", "closed"}}, {"order", {"8001"}}},
         "order=8001&status=open&status=closed&workspace=my-team"},
        {"name without values left out", {{"a", {}}, {"b", {"1"}}}, "b=1"},
        {"byte order of names", {{"b", {"1"}}, {"B", {"2"}}, {"a", {"3"}}}, "B=2&a=3&b=1"},
        {"reserved bytes escaped", {{"q", {"a&b=c+d/e%f?"}}}, "q=a%26b%3Dc%2Bd%2Fe%25f%3F"},
        {"unreserved kept", {{"q", {"AZaz09-._~"}}}, "q=AZaz09-._~"},
        {"names escaped too", {{"a b", {"c"}}}, "a+b=c"},
        {"UTF-8 bytes", {{"q", {"\xC2\xB5" "F"}}}, "q=%C2%B5F"},
    };
    for (const auto& c : cases) EXPECT_EQ(util::formEncode(c.in), c.want) << c.name;
}

TEST(FormEncode, ParseQueryReadsItBack) {
    // The values contain the characters that would change the query if left raw: blank, "&", "=",
    // "+" and "%". One name with two values comes back as two pairs, and the empty value survives
    // as "x=".
    const util::QueryValues in{{"q", {"a b&c=d", "+%"}}, {"x", {""}}};
    const std::vector<std::pair<std::string, std::string>> want{{"q", "a b&c=d"}, {"q", "+%"}, {"x", ""}};
    EXPECT_EQ(util::parseQuery(util::formEncode(in)), want);
}

TEST(QueryDecoding, FirstValueWithStandardDecoding) {
    struct Case {
        std::string query;
        std::optional<std::string> want;
    };
    // A pair with a bad escape or a ";" is passed over and the search goes on, so
    // "token=%zz&token=ok" finds "ok". "%65" is 6 * 16 + 5 = 101, the letter "e", so names match
    // after decoding.
    const Case cases[] = {
        {"token=abc", "abc"},
        {"token=a%2Bb+c%20d", "a+b c d"},
        {"x=1&token=first&token=second", "first"},
        {"token", ""},
        {"token=", ""},
        {"tok%65n=v", "v"},
        {"token=%zz&token=ok", "ok"},
        {"token=%4", std::nullopt},
        {"token=a;b&token=c", "c"},
        {"&&token=x&", "x"},
        {"token=a=b", "a=b"},
        {"", std::nullopt},
        {"other=1", std::nullopt},
    };
    // The optional keeps "token" without a value ("") apart from a query that lacks the name
    // (nothing).
    for (const auto& c : cases) EXPECT_EQ(util::firstQueryValue(c.query, "token"), c.want) << c.query;
}

TEST(ShownURL, PasswordsAndSignaturesAreLeftOut) {
    struct Case {
        const char* url;
        const char* withoutPassword;
        const char* withoutQuery;
    };
    const Case cases[] = {
        {"https://u:p@api.example.test/v1", "https://u:***@api.example.test/v1", "https://u:***@api.example.test/v1"},
        {"http://u:p:q@[::1]:8080?x=1", "http://u:***@[::1]:8080?x=1", "http://u:***@[::1]:8080?\u2026"},
        {"https://user@h/x", "https://user@h/x", "https://user@h/x"},
        {"https://h/a:b@c", "https://h/a:b@c", "https://h/a:b@c"},
        {"https://h/k?sig=abc&exp=1", "https://h/k?sig=abc&exp=1", "https://h/k?\u2026"},
        {"https://u:@h/", "https://u:***@h/", "https://u:***@h/"},
        {"h:p@x", "h:p@x", "h:p@x"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(util::withoutPassword(c.url), c.withoutPassword);
        EXPECT_EQ(util::withoutQuery(c.url), c.withoutQuery);
    }
}

TEST(StatusText, RegisteredPhrasesAndGaps) {
    struct Case {
        int code;
        std::string want;
    };
    // The phrases are compared exactly, so rewording one in statusText fails here. Many of the
    // gaps lie right beside a registered code, such as 209 after 208, and 509 between 508 and 510.
    const std::vector<Case> cases = {
        {100, "Continue"},
        {103, "Early Hints"},
        {200, "OK"},
        {203, "Non-Authoritative Information"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {302, "Found"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {404, "Not Found"},
        {407, "Proxy Authentication Required"},
        {413, "Request Entity Too Large"},
        {414, "Request URI Too Long"},
        {416, "Requested Range Not Satisfiable"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {425, "Too Early"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {505, "HTTP Version Not Supported"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
        // Codes without a registered phrase.
        {0, ""},
        {-1, ""},
        {99, ""},
        {104, ""},
        {209, ""},
        {299, ""},
        {306, ""},
        {309, ""},
        {419, ""},
        {420, ""},
        {427, ""},
        {430, ""},
        {450, ""},
        {509, ""},
        {512, ""},
        {600, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(util::statusText(c.code), c.want) << c.code;
}

}  // namespace
