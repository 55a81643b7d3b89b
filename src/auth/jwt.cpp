#include "auth/jwt.h"

#include <time.h>

#include <array>
#include <vector>

namespace auth {

namespace {

constexpr std::array<int8_t, 256> makeBase64URLTable() {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = -1;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    return t;
}
constexpr auto kBase64URL = makeBase64URLTable();

std::string formatYear(int64_t year) {
    if (year < 0) return fmt::format("-{:04d}", -year);
    return fmt::format("{:04d}", year);
}

// UTC calendar fields of a day count since 1970-01-01 (proleptic Gregorian),
// for instants that the C library cannot convert.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

}  // namespace

util::Result<std::string> decodeBase64URL(std::string_view s) {
    std::string out;
    out.reserve(s.size() * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        int8_t v = kBase64URL[static_cast<unsigned char>(s[i])];
        if (v < 0) return std::unexpected(util::errorf("illegal base64 data at input byte {}", i));
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    // A single character left over cannot encode a byte.
    if (s.size() % 4 == 1) return std::unexpected(util::errorf("illegal base64 data at input byte {}", s.size() - 1));
    return out;
}

util::Result<JWTPayload> DecodeJWTPayload(std::string_view token) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t dot = token.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(token.substr(start));
            break;
        }
        parts.push_back(token.substr(start, dot - start));
        start = dot + 1;
    }
    if (parts.size() != 3) return std::unexpected(util::errorf("invalid JWT: expected 3 parts, got {}", parts.size()));

    auto raw = decodeBase64URL(parts[1]);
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
        std::string out = fmt::format("{}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", formatYear(int64_t{tm.tm_year} + 1900),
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
    int64_t y = 0;
    unsigned m = 0, d = 0;
    civilFromDays(days, y, m, d);
    return fmt::format("{}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", formatYear(y), m, d, secs / 3600, secs / 60 % 60,
                       secs % 60);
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
