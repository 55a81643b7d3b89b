/*
 * Exercises the token helpers and TokenSigner with round trips, known digests and tokens broken in
 * one way at a time. Times are handed to Verify as offsets from kNow, so results do not depend on
 * the system clock. The refusal tests look up the TokenError in the returned error and compare its
 * kind, not its message.
 */
#include "tokens.h"

#include <gtest/gtest.h>

namespace devserver {
namespace {

constexpr int64_t kNow = 1'700'000'000;

TokenClaims claims(int64_t exp) { return TokenClaims{"101", "Ada Lovelace", exp, kNow - 60}; }

TEST(DevserverTokens, Base64urlRoundTripsAndRefusesPaddingAndForeignCharacters) {
    // Lengths 0 to 4 cover each remainder modulo 3. The last string needs its explicit length,
    // because it holds a NUL byte that would otherwise end it after two bytes.
    for (std::string bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"), std::string("\xff\xfe\x00\x01", 4)}) {
        auto enc = base64urlEncode(bytes);
        EXPECT_EQ(enc.find('='), std::string::npos);
        auto dec = base64urlDecode(enc);
        ASSERT_TRUE(dec.has_value()) << enc;
        EXPECT_EQ(*dec, bytes);
    }
    // The 16 bits split into 62, 63 and 60 (four bits padded with two zeros), which reaches both
    // characters that differ from plain base64.
    EXPECT_EQ(base64urlEncode("\xfb\xff"), "-_8");
    for (const char* bad : {"Zm8=", "Zm+v", "Zm/v", "Z", "Zm9v!"}) EXPECT_FALSE(base64urlDecode(bad).has_value()) << bad;
}

TEST(DevserverTokens, IssuedTokenVerifiesAndCarriesTheClaims) {
    TokenSigner signer("secret");
    std::string token = signer.Issue(claims(kNow + 3600));
    EXPECT_EQ(std::count(token.begin(), token.end(), '.'), 2);
    auto header = base64urlDecode(token.substr(0, token.find('.')));
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(*header, R"({"alg":"HS256","typ":"JWT"})");

    auto got = signer.Verify(token, kNow);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(got->Sub, "101");
    EXPECT_EQ(got->Name, "Ada Lovelace");
    EXPECT_EQ(got->Exp, kNow + 3600);
    EXPECT_EQ(got->Iat, kNow - 60);
}

// Fixed digests are needed here: a round trip through Issue and Verify would also pass with a
// wrong hash used on both sides.
TEST(DevserverTokens, SignatureIsStandardHmacSha256) {
    // RFC 4231 test case 2.
    EXPECT_EQ(hexEncode(hmacSha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(DevserverTokens, RefusesBrokenForgedAndExpiredTokens) {
    TokenSigner signer("secret");
    std::string good = signer.Issue(claims(kNow + 10));
    auto dot1 = good.find('.');
    auto dot2 = good.find('.', dot1 + 1);
    std::string header = good.substr(0, dot1);
    std::string payload = good.substr(dot1 + 1, dot2 - dot1 - 1);
    // Well-formed and far from expiry, so only the signature check can refuse it.
    std::string forgedPayload = base64urlEncode(R"({"sub":"1","name":"Root","exp":9999999999})");
    std::string noneHeader = base64urlEncode(R"({"alg":"none","typ":"JWT"})");

    struct Case {
        const char* name;
        std::string token;
        int64_t now;
        TokenFault fault;
    };
    // The altered signature changes its first character, whose six bits are all used, so it still
    // decodes and fails as BadSignature. Changing the last one could set unused bits and give
    // Malformed instead. "alg none" expects Malformed, which shows that the algorithm is checked
    // before the signature.
    const Case cases[] = {
        {"empty", "", kNow, TokenFault::Malformed},
        {"two parts", header + "." + payload, kNow, TokenFault::Malformed},
        {"four parts", good + ".x", kNow, TokenFault::Malformed},
        {"header not base64url", "%%%." + payload + "." + good.substr(dot2 + 1), kNow, TokenFault::Malformed},
        {"alg none", noneHeader + "." + payload + ".", kNow, TokenFault::Malformed},
        {"other secret", TokenSigner("other").Issue(claims(kNow + 10)), kNow, TokenFault::BadSignature},
        {"payload swapped", header + "." + forgedPayload + good.substr(dot2), kNow, TokenFault::BadSignature},
        {"signature altered", good.substr(0, dot2 + 1) + (good[dot2 + 1] == 'A' ? 'B' : 'A') + good.substr(dot2 + 2), kNow,
         TokenFault::BadSignature},
        {"signature not base64url", good.substr(0, dot2 + 1) + "!!", kNow, TokenFault::Malformed},
        {"expired a second ago", good, kNow + 11, TokenFault::Expired},
    };
    for (const auto& c : cases) {
        auto got = signer.Verify(c.token, c.now);
        ASSERT_FALSE(got.has_value()) << c.name;
        const auto* err = got.error().find<TokenError>();
        ASSERT_NE(err, nullptr) << c.name;
        EXPECT_EQ(err->fault(), c.fault) << c.name << ": " << got.error().text();
    }
    // At its expiry second the token is still valid.
    EXPECT_TRUE(signer.Verify(good, kNow + 10).has_value());
}

TEST(DevserverTokens, RefusesSignedTokensWithoutSubjectOrExpiry) {
    TokenSigner signer("secret");
    // Both are signed with the right secret, so the claim checks must refuse them. The second
    // would also count as past its expiry at kNow; Malformed proves that the zero check runs
    // first.
    for (const TokenClaims& c : {TokenClaims{"", "x", kNow + 10, 0}, TokenClaims{"5", "x", 0, 0}}) {
        auto got = signer.Verify(signer.Issue(c), kNow);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().find<TokenError>()->fault(), TokenFault::Malformed);
    }
}

}  // namespace
}  // namespace devserver
