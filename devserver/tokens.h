// Access tokens of the development platform: JWTs signed with HMAC-SHA256.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "json/record.h"
#include "util/error.h"

namespace devserver {

// The claims the platform puts into its tokens.
struct TokenClaims {
    std::string Sub;  // the user's id, in decimal
    std::string Name;
    int64_t Exp = 0;  // seconds since 1970-01-01 UTC
    int64_t Iat = 0;
    static constexpr auto jsonFields() {
        using T = TokenClaims;
        return std::tuple{json::field("sub", &T::Sub), json::field("name", &T::Name), json::field("exp", &T::Exp),
                          json::field("iat", &T::Iat)};
    }
};

// Why a token was refused; the server answers 401 for every kind.
enum class TokenFault { Malformed, BadSignature, Expired };

class TokenError : public util::ErrorNode {
public:
    TokenError(TokenFault fault, std::string msg) : fault_(fault), msg_(std::move(msg)) {}
    std::string text() const override { return msg_; }
    TokenFault fault() const { return fault_; }

private:
    TokenFault fault_;
    std::string msg_;
};

// Raw HMAC-SHA256 of data under key (32 bytes).
std::string hmacSha256(std::string_view key, std::string_view data);
// Lower-case hexadecimal text of bytes.
std::string hexEncode(std::string_view bytes);
// SHA-256 of data as 64 lower-case hexadecimal characters.
std::string sha256Hex(std::string_view data);
// Constant-time comparison of two texts (length differences end early).
bool equalConstantTime(std::string_view a, std::string_view b);

// Base64url without padding (RFC 4648 section 5). Decoding refuses padding,
// characters outside the alphabet and impossible lengths.
std::string base64urlEncode(std::string_view bytes);
util::Result<std::string> base64urlDecode(std::string_view text);

class TokenSigner {
public:
    explicit TokenSigner(std::string secret) : secret_(std::move(secret)) {}

    // header.payload.signature with {"alg":"HS256","typ":"JWT"}.
    std::string Issue(const TokenClaims& claims) const;

    // Checks the form, the algorithm, the signature and the expiry (a token
    // is still valid at its expiry second, refused one second later).
    // Failures are TokenError nodes.
    util::Result<TokenClaims> Verify(std::string_view token, int64_t nowSeconds) const;

    // A key for another purpose derived from the secret, so that storage
    // signatures can never be replayed as token signatures and back.
    std::string DeriveKey(std::string_view purpose) const { return hmacSha256(secret_, purpose); }

private:
    std::string secret_;
};

}  // namespace devserver
