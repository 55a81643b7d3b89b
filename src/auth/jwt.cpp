#include "auth/jwt.h"

#include <time.h>

#include <vector>

#include "util/base64url.h"
#include "util/calendar.h"
#include "util/text.h"

namespace auth {

namespace {

bool isBase64urlChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

util::Result<JWTPayload> DecodeJWTPayload(std::string_view token) {
    const std::vector<std::string_view> parts = util::split(token, '.');
    if (parts.size() != 3) return std::unexpected(util::errorf("invalid JWT: expected 3 parts, got {}", parts.size()));

    // The header and the signature are never decoded, but the token is sent
    // back verbatim in a request header: a line break or a NUL hidden in them
    // would reach the wire. The payload's own characters are checked by its
    // decoding below.
    const size_t signatureStart = parts[0].size() + 1 + parts[1].size() + 1;
    for (size_t i = 0; i < token.size(); ++i) {
        if (i >= parts[0].size() && i < signatureStart) continue;
        if (!isBase64urlChar(token[i]))
            return std::unexpected(util::errorf("invalid JWT: byte {} (0x{:02x}) is not a base64url character", i,
                                                static_cast<unsigned char>(token[i])));
    }

    auto raw = util::base64urlDecode(parts[1]);
    if (!raw) return util::failWrapped("decoding JWT payload", raw);
    auto payload = json::decode<JWTPayload>(*raw);
    if (!payload) return util::failWrapped("parsing JWT payload", payload);
    return std::move(*payload);
}

std::string formatLocalRFC3339(int64_t unixSeconds) {
    struct tm tm {};
    const time_t t = static_cast<time_t>(unixSeconds);
    tzset();  // localtime_r need not notice a changed TZ by itself
    if (localtime_r(&t, &tm) != nullptr) {
        std::string out = fmt::format("{}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", util::formatYear(int64_t{tm.tm_year} + 1900),
                                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        long off = tm.tm_gmtoff;
        if (off == 0) return out + "Z";
        char sign = off < 0 ? '-' : '+';
        if (off < 0) off = -off;
        return out + fmt::format("{}{:02d}:{:02d}", sign, off / 3600, off / 60 % 60);
    }
    // Beyond the C library's range: show the instant in UTC.
    int64_t days = unixSeconds / 86400;
    int64_t secs = unixSeconds % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    const util::CivilDate date = util::civilFromDays(days);
    return fmt::format("{}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", util::formatYear(date.year), date.month, date.day,
                       secs / 3600, secs / 60 % 60, secs % 60);
}

std::string JWTPayload::ExpiresAt() const { return formatLocalRFC3339(Exp); }

bool JWTPayload::IsExpired() const { return IsExpiredAt(std::chrono::system_clock::now()); }

bool JWTPayload::IsExpiredAt(std::chrono::system_clock::time_point now) const {
    // Compare in whole seconds plus the sub-second rest, so that the expiry
    // second itself still counts as valid and any later moment does not.
    using namespace std::chrono;
    const auto since = now.time_since_epoch();
    const int64_t s = duration_cast<seconds>(since).count();
    const auto rest = since - seconds(s);
    if (s != Exp) return s > Exp;
    return rest > decltype(rest)::zero();
}

}  // namespace auth
