/*
 * Pins down how an access token's payload is read, printed and judged for expiry. Tokens built
 * from JSON texts go through DecodeJWTPayload, whose fields or exact error texts are compared with
 * tables of cases. The date and expiry tests skip decoding and fill JWTPayload directly, relying
 * on its member order Sub, Name, Exp. The date test changes TZ for each case, while most expiry
 * checks pass in a fixed time and so do not depend on the clock.
 */
#include "auth/jwt.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/fixtures.h"
#include "util/base64url.h"

namespace {

using testsupport::makeJWT;
using testsupport::ScopedEnv;

// Any base64url text would do here, as the decoder checks the header's characters but does not
// decode it.
const std::string kHeader = util::base64urlEncode(R"({"alg":"HS256"})");

TEST(DecodeJWTPayload, ReadsThePayloadFields) {
    struct Case {
        const char* name;
        std::string payload;
        auth::JWTPayload want;
    };
    const Case cases[] = {
        {"all fields", R"({"sub":"u-1","name":"Ada Lovelace","exp":1700000000})", {"u-1", "Ada Lovelace", 1700000000}},
        {"extra members", R"({"iss":"https://id","iat":1699990000,"aud":["cli"],"sub":"u-2","name":"B","exp":5})",
         {"u-2", "B", 5}},
        {"missing members stay empty", R"({"sub":"u-3"})", {"u-3", "", 0}},
        {"null members stay empty", R"({"sub":null,"name":"N","exp":null})", {"", "N", 0}},
        {"negative exp", R"({"exp":-1})", {"", "", -1}},
        {"unicode name", R"({"name":"J\u00f6rg \u2013 \ud83d\ude00"})", {"", "Jörg – 😀", 0}},
        {"payload null", "null", {"", "", 0}},
    };
    for (const auto& c : cases) {
        auto got = auth::DecodeJWTPayload(makeJWT(c.payload));
        // ASSERT leaves the test before got is dereferenced. The streamed error() is evaluated
        // only on failure, when there is an error to read.
        ASSERT_TRUE(got) << c.name << ": " << got.error().text();
        EXPECT_EQ(got->Sub, c.want.Sub) << c.name;
        EXPECT_EQ(got->Name, c.want.Name) << c.name;
        EXPECT_EQ(got->Exp, c.want.Exp) << c.name;
    }
}

TEST(DecodeJWTPayload, HeaderAndSignatureAreNotDecoded) {
    const std::string payload = util::base64urlEncode(R"({"sub":"x"})");
    // Covers an empty header and signature, and the signature abcde, whose length is impossible in
    // base64. The Errors test refuses the same abcde as a payload, which shows that only the
    // payload is decoded.
    for (const std::string& token : {"." + payload + ".", "x." + payload + ".-_", kHeader + "." + payload + ".abcde"}) {
        auto got = auth::DecodeJWTPayload(token);
        ASSERT_TRUE(got) << token << ": " << got.error().text();
        EXPECT_EQ(got->Sub, "x");
    }
}

TEST(DecodeJWTPayload, Errors) {
    const std::string good = util::base64urlEncode(R"({"sub":"u-1","name":"A"})");
    struct Case {
        const char* name;
        std::string token;
        std::string want;
    };
    // Byte positions in payload errors count from the start of the payload, those in header and
    // signature errors from the start of the token. For the line break in the signature, "e30."
    // takes 4 bytes, then come the payload, a dot and "sig", so the \r is at 4 + size + 1 + 3 = 8
    // + size. The NUL case passes the length 5, since the literal would otherwise end at the NUL.
    const Case cases[] = {
        {"empty token", "", "invalid JWT: expected 3 parts, got 1"},
        {"no dot", "abcdef", "invalid JWT: expected 3 parts, got 1"},
        {"two parts", kHeader + "." + good, "invalid JWT: expected 3 parts, got 2"},
        {"four parts", kHeader + "." + good + ".s.t", "invalid JWT: expected 3 parts, got 4"},
        {"only dots", "...", "invalid JWT: expected 3 parts, got 4"},
        {"empty payload", "..", "parsing JWT payload: unexpected end of JSON input"},
        {"padded payload", kHeader + "." + util::base64urlEncode(R"({"sub":"ab"})") + "=.s",
         "decoding JWT payload: illegal base64 data at input byte 16"},
        {"standard alphabet +", kHeader + ".eyJzdWIiOiJ+In0.s", "decoding JWT payload: illegal base64 data at input byte 11"},
        {"standard alphabet /", kHeader + ".ab/d.s", "decoding JWT payload: illegal base64 data at input byte 2"},
        {"line break", kHeader + ".ab\ncd.s", "decoding JWT payload: illegal base64 data at input byte 2"},
        {"impossible length", kHeader + ".abcde.s", "decoding JWT payload: illegal base64 data at input byte 4"},
        // The token travels back verbatim in a request header.
        {"line break in the signature", "e30." + good + ".sig\r\nX-Injected: 1",
         "invalid JWT: byte " + std::to_string(8 + good.size()) + " (0x0d) is not a base64url character"},
        {"NUL in the header", std::string("e3\0w.", 5) + good + ".s", "invalid JWT: byte 2 (0x00) is not a base64url character"},
        {"padded signature", "e30." + good + ".c2lnbg==",
         "invalid JWT: byte " + std::to_string(11 + good.size()) + " (0x3d) is not a base64url character"},
        {"blank in the header", "e3 0." + good + ".s", "invalid JWT: byte 2 (0x20) is not a base64url character"},
        {"non-ASCII in the signature", "e30." + good + ".s\xc3\xa9",
         "invalid JWT: byte " + std::to_string(6 + good.size()) + " (0xc3) is not a base64url character"},
        {"payload not JSON", kHeader + "." + util::base64urlEncode("not json") + ".s", "parsing JWT payload: "},
        {"payload a list", kHeader + "." + util::base64urlEncode("[1]") + ".s", "parsing JWT payload: "},
        {"exp as text", makeJWT(R"({"exp":"1700000000"})"), "parsing JWT payload: "},
        {"exp with fraction", makeJWT(R"({"exp":1.5})"), "parsing JWT payload: "},
        {"exp with exponent", makeJWT(R"({"exp":1e3})"), "parsing JWT payload: "},
        {"exp beyond 64 bits", makeJWT(R"({"exp":9223372036854775808})"), "parsing JWT payload: "},
        {"name as number", makeJWT(R"({"name":7})"), "parsing JWT payload: "},
    };
    for (const auto& c : cases) {
        auto got = auth::DecodeJWTPayload(c.token);
        ASSERT_FALSE(got) << c.name;
        const std::string text = got.error().text();
        // An expected text ending in ": " is only a prefix: the JSON reader's own wording may
        // vary, but it must not be empty and the cause must be kept. All other texts must match in
        // full.
        if (c.want.ends_with(": ")) {
            EXPECT_TRUE(text.starts_with(c.want)) << c.name << ": " << text;
            EXPECT_GT(text.size(), c.want.size()) << c.name;
            ASSERT_NE(got.error().cause(), nullptr) << c.name << ": cause not kept";
        } else {
            EXPECT_EQ(text, c.want) << c.name;
        }
    }
}

TEST(JWTPayloadExpiresAt, FollowsTheLocalTimeZone) {
    struct Case {
        const char* tz;
        int64_t exp;
        std::string want;
    };
    // Kolkata's offset of 19800 seconds gives 19800 / 3600 = 5 and 19800 / 60 % 60 = 30, hence
    // +05:30. The two 64-bit limits have years too large for struct tm and take the UTC fallback.
    // The minimum leaves a remainder of -55808 seconds, which becomes 30592 of the day before, or
    // 08:29:52.
    const Case cases[] = {
        {"UTC", 1700000000, "2023-11-14T22:13:20Z"},
        {"UTC", 0, "1970-01-01T00:00:00Z"},
        {"Europe/Berlin", 1700000000, "2023-11-14T23:13:20+01:00"},
        {"Europe/Berlin", 1750000000, "2025-06-15T17:06:40+02:00"},
        {"Europe/London", 1700000000, "2023-11-14T22:13:20Z"},  // zero offset in winter
        {"America/New_York", 1700000000, "2023-11-14T17:13:20-05:00"},
        {"Asia/Kolkata", 1700000000, "2023-11-15T03:43:20+05:30"},
        {"UTC", -62135596800, "0001-01-01T00:00:00Z"},
        {"UTC", -62135596801, "0000-12-31T23:59:59Z"},
        {"UTC", std::numeric_limits<int64_t>::max(), "292277026596-12-04T15:30:07Z"},
        {"UTC", std::numeric_limits<int64_t>::min(), "-292277022657-01-27T08:29:52Z"},
    };
    for (const auto& c : cases) {
        // Must stay alive until ExpiresAt has run, as the zone is looked up during that call.
        ScopedEnv env{{"TZ", std::string(c.tz)}};
        auth::JWTPayload p{"", "", c.exp};
        EXPECT_EQ(p.ExpiresAt(), c.want) << c.tz << " " << c.exp;
    }
}

TEST(JWTPayloadIsExpired, OnlyStrictlyAfterTheExpiry) {
    using namespace std::chrono;
    const auth::JWTPayload p{"", "", 1000};
    const auto at = system_clock::time_point(seconds(1000));
    EXPECT_FALSE(p.IsExpiredAt(at - seconds(1)));
    EXPECT_FALSE(p.IsExpiredAt(at));
    // Still second 1000 in whole seconds, so the sub-second rest alone decides.
    EXPECT_TRUE(p.IsExpiredAt(at + nanoseconds(1000)));
    EXPECT_TRUE(p.IsExpiredAt(at + seconds(1)));

    // Before 1970 the cast to seconds rounds towards zero. One microsecond after -5 gives -4,
    // which is later than -5. One microsecond after -6 gives -5, equal to the expiry, but the rest
    // is negative, so it is not expired yet.
    const auth::JWTPayload negative{"", "", -5};
    EXPECT_FALSE(negative.IsExpiredAt(system_clock::time_point(seconds(-5))));
    EXPECT_TRUE(negative.IsExpiredAt(system_clock::time_point(seconds(-5) + microseconds(1))));
    EXPECT_FALSE(negative.IsExpiredAt(system_clock::time_point(seconds(-6) + microseconds(1))));

    // IsExpired reads the clock itself, so an hour's margin keeps the time between the two
    // readings from mattering.
    const int64_t now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    EXPECT_FALSE((auth::JWTPayload{"", "", now + 3600}.IsExpired()));
    EXPECT_TRUE((auth::JWTPayload{"", "", now - 3600}.IsExpired()));
    // The extreme values would overflow if the expiry were subtracted from now; comparing them
    // directly does not. The extra parentheses keep the macro from splitting the braces at their
    // commas.
    EXPECT_FALSE((auth::JWTPayload{"", "", std::numeric_limits<int64_t>::max()}.IsExpired()));
    EXPECT_TRUE((auth::JWTPayload{"", "", std::numeric_limits<int64_t>::min()}.IsExpired()));
}

}  // namespace
