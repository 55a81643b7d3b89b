// The access token's payload: who is logged in and until when. The token's
// signature is never checked; only its payload is read.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "json/record.h"
#include "util/error.h"

namespace auth {

struct JWTPayload {
    std::string Sub;   // the user's ID
    std::string Name;  // the user's display name
    int64_t Exp = 0;   // expiry, whole seconds since 1970-01-01 00:00:00 UTC

    static constexpr auto jsonFields() {
        return std::tuple{json::field("sub", &JWTPayload::Sub), json::field("name", &JWTPayload::Name),
                          json::field("exp", &JWTPayload::Exp)};
    }

    // The expiry instant in the local time zone (TZ), in RFC 3339 form with
    // seconds and a numeric offset, or a trailing Z when the offset is zero:
    // 2025-06-01T14:30:00+02:00.
    std::string ExpiresAt() const;
    // True when now is strictly later than the expiry instant.
    bool IsExpired() const;
    bool IsExpiredAt(std::chrono::system_clock::time_point now) const;
};

// Reads the payload of a token "header.payload.signature" (payload: JSON in
// base64url without padding, as util::base64urlDecode reads it; header and
// signature are not decoded but may hold base64url characters only). Errors:
// "invalid JWT: expected 3 parts, got %d", "invalid JWT: byte %d (0x%02x) is
// not a base64url character" (header or signature), "decoding JWT payload:
// %w", "parsing JWT payload: %w".
util::Result<JWTPayload> DecodeJWTPayload(std::string_view token);

// Seconds since the epoch as RFC 3339 text in the local time zone.
std::string formatLocalRFC3339(int64_t unixSeconds);

}  // namespace auth
