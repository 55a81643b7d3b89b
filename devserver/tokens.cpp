#include "tokens.h"

#include <array>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace devserver {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int decodeChar(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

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
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), out.data(), &len);
    return std::string(reinterpret_cast<const char*>(out.data()), len);
}

std::string hexEncode(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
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
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string base64urlEncode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    size_t rest = bytes.size() - i;
    if (rest == 1) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
    } else if (rest == 2) {
        uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

util::Result<std::string> base64urlDecode(std::string_view text) {
    if (text.size() % 4 == 1) return util::fail("invalid base64url length");
    std::string out;
    out.reserve(text.size() * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = decodeChar(c);
        if (v < 0) return util::fail(fmt::format("invalid base64url character {:?}", c));
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // Left-over bits must be zero in a canonical encoding.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return util::fail("invalid base64url trailing bits");
    return out;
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
    if (header->Alg != "HS256")
        return util::fail(fault(TokenFault::Malformed, fmt::format("unsupported token algorithm {:?}", header->Alg)));

    auto sig = base64urlDecode(sigPart);
    if (!sig) return util::fail(fault(TokenFault::Malformed, "malformed token signature: " + sig.error().text()));
    std::string expected = hmacSha256(secret_, token.substr(0, dot2));
    if (!equalConstantTime(*sig, expected)) return util::fail(fault(TokenFault::BadSignature, "token signature does not match"));

    auto payloadBytes = base64urlDecode(payloadPart);
    if (!payloadBytes) return util::fail(fault(TokenFault::Malformed, "malformed token payload: " + payloadBytes.error().text()));
    auto claims = json::decodeStrict<TokenClaims>(*payloadBytes);
    if (!claims) return util::fail(fault(TokenFault::Malformed, "malformed token payload: " + claims.error().text()));
    if (claims->Sub.empty()) return util::fail(fault(TokenFault::Malformed, "token has no subject"));
    if (claims->Exp == 0) return util::fail(fault(TokenFault::Malformed, "token has no expiry"));
    if (nowSeconds > claims->Exp) return util::fail(fault(TokenFault::Expired, "token expired"));
    return *claims;
}

}  // namespace devserver
