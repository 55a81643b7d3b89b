/*
 * Signs and checks three-part tokens and supplies the hash, hex and base64url helpers they rest
 * on. Issue encodes a fixed header and the JSON claims, then signs the encoded text. Verify works
 * backwards and matches the signature before it decodes the claims. Each refusal in Verify is
 * wrapped by fault(), so a caller can find a TokenError and its kind in the general error. The
 * signer's secret is the one piece of state, and the time comes from the caller.
 */
#include "tokens.h"

#include <array>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "util/base64url.h"

namespace devserver {

namespace {

util::Error fault(TokenFault f, std::string msg) { return util::make<TokenError>(f, std::move(msg)); }

struct TokenHeader {
    std::string Alg;
    std::string Typ;
    static constexpr auto jsonFields() {
        return std::tuple{json::field("alg", &TokenHeader::Alg), json::field("typ", &TokenHeader::Typ)};
    }
};

constexpr std::string_view kHeader = R"({"alg":"HS256","typ":"JWT"})";

}  // namespace

std::string hmacSha256(std::string_view key, std::string_view data) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int len = 0;
    // The buffer fits the largest digest OpenSSL makes; len receives the real size, 32 for
    // SHA-256, and the result is cut to it.
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), out.data(), &len);
    return std::string(reinterpret_cast<const char*>(out.data()), len);
}

std::string hexEncode(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Bytes must be unsigned: a negative char would index before the table. For 0xba, the high
    // half 11 gives 'b' and the low half 10 gives 'a'.
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string sha256Hex(std::string_view data) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
    return hexEncode(std::string_view(reinterpret_cast<const char*>(out.data()), len));
}

bool equalConstantTime(std::string_view a, std::string_view b) {
    // Must come first, since CRYPTO_memcmp reads a.size() bytes from both buffers.
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string base64urlEncode(std::string_view bytes) { return util::base64urlEncode(bytes); }

// Tokens this platform signs are canonical: unused bits of the last
// character must be zero.
util::Result<std::string> base64urlDecode(std::string_view text) {
    // "Zg" decodes to "f", while "Zh" differs only in the unused bits and is refused, so two texts
    // cannot stand for the same bytes.
    return util::base64urlDecode(text, util::LeftoverBits::MustBeZero);
}

std::string TokenSigner::Issue(const TokenClaims& claims) const {
    std::string signingInput = base64urlEncode(kHeader) + "." + base64urlEncode(json::encode(claims));
    return signingInput + "." + base64urlEncode(hmacSha256(secret_, signingInput));
}

util::Result<TokenClaims> TokenSigner::Verify(std::string_view token, int64_t nowSeconds) const {
    auto dot1 = token.find('.');
    auto dot2 = dot1 == std::string_view::npos ? std::string_view::npos : token.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos)
        return util::fail(fault(TokenFault::Malformed, "malformed token: expected three dot-separated parts"));
    std::string_view headerPart = token.substr(0, dot1);
    std::string_view payloadPart = token.substr(dot1 + 1, dot2 - dot1 - 1);
    std::string_view sigPart = token.substr(dot2 + 1);

    auto headerBytes = base64urlDecode(headerPart);
    if (!headerBytes) return util::fail(fault(TokenFault::Malformed, "malformed token header: " + headerBytes.error().text()));
    auto header = json::decodeStrict<TokenHeader>(*headerBytes);
    if (!header) return util::fail(fault(TokenFault::Malformed, "malformed token header: " + header.error().text()));
    // The header is the token's own statement, so another algorithm, such as "none", is refused
    // before a signature is computed.
    if (header->Alg != "HS256")
        return util::fail(fault(TokenFault::Malformed, fmt::format("unsupported token algorithm {:?}", header->Alg)));

    auto sig = base64urlDecode(sigPart);
    if (!sig) return util::fail(fault(TokenFault::Malformed, "malformed token signature: " + sig.error().text()));
    // Covers header, dot and payload exactly as received, so no JSON has to be re-encoded to match
    // what Issue signed.
    std::string expected = hmacSha256(secret_, token.substr(0, dot2));
    if (!equalConstantTime(*sig, expected)) return util::fail(fault(TokenFault::BadSignature, "token signature does not match"));

    auto payloadBytes = base64urlDecode(payloadPart);
    if (!payloadBytes) return util::fail(fault(TokenFault::Malformed, "malformed token payload: " + payloadBytes.error().text()));
    auto claims = json::decodeStrict<TokenClaims>(*payloadBytes);
    if (!claims) return util::fail(fault(TokenFault::Malformed, "malformed token payload: " + claims.error().text()));
    if (claims->Sub.empty()) return util::fail(fault(TokenFault::Malformed, "token has no subject"));
    // Tested before the time: with a positive clock, an Exp of 0 would otherwise be reported as
    // Expired.
    if (claims->Exp == 0) return util::fail(fault(TokenFault::Malformed, "token has no expiry"));
    if (nowSeconds > claims->Exp) return util::fail(fault(TokenFault::Expired, "token expired"));
    return *claims;
}

}  // namespace devserver
