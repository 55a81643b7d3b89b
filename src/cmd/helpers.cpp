#include "cmd/helpers.h"

#include "util/fd_output.h"

#include <optional>

#include <fmt/format.h>

#include "util/calendar.h"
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
    // Set only on success, so a refused field leaves out untouched.
    out = v;
    return true;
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
    // The range check above admits day 31 in any month; this refuses 2023-02-29.
    if (day > util::daysInMonth(year, month)) return std::nullopt;

    size_t pos = 19;
    // Index 19 exists because shorter texts were refused at the top.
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
    // Local time minus the offset gives UTC: 19:15 at +05:30 becomes 13:45.
    return util::daysFromCivil({year, month, day}) * 86400 + hour * 3600 + minute * 60 + second - offset;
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
    // Division truncates toward zero, so times before 1970 leave a negative remainder. For -86340
    // seconds, days 0 and rem -86340 become days -1 and rem 60, which is 1969-12-31 00:01:00.
    if (rem < 0) rem += 86400, --days;
    const util::CivilDate date = util::civilFromDays(days);
    return fmt::format("{}-{:02}-{:02} {:02}:{:02}:{:02} UTC", util::formatYear(date.year), date.month, date.day,
                       rem / 3600, rem / 60 % 60, rem % 60);
}

namespace {

// The stream word that tells whether a stream's JSON goes to a terminal.
int terminalWord() {
    static const int index = std::ios_base::xalloc();
    return index;
}

}  // namespace

void setJSONToTerminal(std::ostream& out, bool terminal) { out.iword(terminalWord()) = terminal ? 1 : 0; }

bool jsonToTerminal(std::ostream& out) { return out.iword(terminalWord()) != 0; }

util::Status writeJSONBlocks(std::ostream& out, const std::function<void(json::Writer&)>& encode) {
    json::Writer w(2, &out, jsonToTerminal(out));
    encode(w);
    w.out() += '\n';
    w.finish();
    return util::outputStatus(out);
}

std::string_view datePart(std::string_view time, DateText rule) {
    return time.substr(0, rule == DateText::FirstTenBytes ? 10 : time.find('T'));
}

}  // namespace cmd
