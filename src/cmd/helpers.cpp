#include "cmd/helpers.h"

#include <optional>

#include <fmt/format.h>

#include "util/text.h"

namespace cmd {

namespace {

// Parses n digits at s[pos] into out, requiring lo <= value <= hi.
bool digits(std::string_view s, size_t pos, size_t n, int lo, int hi, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    if (v < lo || v > hi) return false;
    out = v;
    return true;
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int64_t y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back
// (H. Hinnant's civil-date algorithms).
int64_t daysFromCivil(int64_t y, int m, int d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

// Seconds since the epoch of an RFC 3339 date-time, fraction dropped.
std::optional<int64_t> parseRFC3339(std::string_view s) {
    // 2006-01-02T15:04:05
    if (s.size() < 20) return std::nullopt;
    int year, month, day, hour, minute, second;
    if (!digits(s, 0, 4, 0, 9999, year) || s[4] != '-' || !digits(s, 5, 2, 1, 12, month) || s[7] != '-' ||
        !digits(s, 8, 2, 1, 31, day) || s[10] != 'T' || !digits(s, 11, 2, 0, 23, hour) || s[13] != ':' ||
        !digits(s, 14, 2, 0, 59, minute) || s[16] != ':' || !digits(s, 17, 2, 0, 59, second))
        return std::nullopt;
    if (day > daysInMonth(year, month)) return std::nullopt;

    size_t pos = 19;
    if (s[pos] == '.') {
        size_t n = 0;
        while (pos + 1 + n < s.size() && s[pos + 1 + n] >= '0' && s[pos + 1 + n] <= '9') ++n;
        if (n < 1 || n > 9) return std::nullopt;
        pos += 1 + n;
    }

    std::string_view zone = s.substr(pos);
    int offset = 0;  // seconds east of UTC
    if (zone != "Z") {
        int oh, om;
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !digits(zone, 1, 2, 0, 23, oh) ||
            zone[3] != ':' || !digits(zone, 4, 2, 0, 59, om))
            return std::nullopt;
        offset = (oh * 60 + om) * 60 * (zone[0] == '-' ? -1 : 1);
    }
    return daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
}

// Number of code points; each invalid UTF-8 byte counts as one.
size_t runeCount(std::string_view s) {
    size_t count = 0;
    for (size_t i = 0; i < s.size(); ++count) {
        auto b = static_cast<unsigned char>(s[i]);
        size_t n = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
        bool ok = n > 0 && i + n <= s.size();
        for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        if (ok && n >= 3) {
            auto c1 = static_cast<unsigned char>(s[i + 1]);
            // Overlong forms, surrogates and code points above U+10FFFF.
            if ((b == 0xE0 && c1 < 0xA0) || (b == 0xED && c1 >= 0xA0) || (b == 0xF0 && c1 < 0x90) ||
                (b == 0xF4 && c1 >= 0x90))
                ok = false;
        }
        i += ok ? n : 1;
    }
    return count;
}

}  // namespace

util::Result<int64_t> parseIntArg(std::string_view value, std::string_view name) {
    if (auto n = util::parseInt64(value)) return *n;
    return std::unexpected(util::errorf("{} must be a number, got {}", name, util::quote(value)));
}

std::string formatTime(std::string_view t) {
    auto secs = parseRFC3339(t);
    if (!secs) return std::string(t);
    int64_t days = *secs / 86400, rem = *secs % 86400;
    if (rem < 0) rem += 86400, --days;
    int64_t year;
    int month, day;
    civilFromDays(days, year, month, day);
    std::string y = year < 0 ? fmt::format("-{:04}", -year) : fmt::format("{:04}", year);
    return fmt::format("{}-{:02}-{:02} {:02}:{:02}:{:02} UTC", y, month, day, rem / 3600, rem / 60 % 60, rem % 60);
}

util::Status writeJSONText(std::ostream& out, const std::string& text) {
    if (out) {
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
    }
    if (!out) return std::unexpected(util::makeError("writing output: write failed"));
    return {};
}

std::string padRight(std::string_view s, size_t width) {
    std::string out(s);
    if (size_t n = runeCount(s); n < width) out.append(width - n, ' ');
    return out;
}

std::string padLeft(std::string_view s, size_t width) {
    size_t n = runeCount(s);
    std::string out = n < width ? std::string(width - n, ' ') : std::string();
    out.append(s);
    return out;
}

}  // namespace cmd
