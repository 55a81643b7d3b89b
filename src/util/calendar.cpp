/*
 * Converts between Gregorian dates and day counts in which 1970-01-01 is day 0, and supplies
 * leap-year, month-length and year-text helpers. Inputs are not range-checked: month must be 1 to
 * 12.
 */
#include "util/calendar.h"

#include <fmt/format.h>

namespace util {

bool isLeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int64_t year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// H. Hinnant's civil-date algorithms: eras of 400 years, March-based years.
int64_t daysFromCivil(const CivilDate& date) {
    const int m = date.month;
    const int64_t y = date.year - (m <= 2);
    // Division truncates toward zero, so negative years are shifted first: -1 gives -400 / 400 =
    // era -1, keeping yoe within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Counting from March puts the leap day last: 1 March is 0, 1 April (153 + 2) / 5 = 31.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + date.day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

CivilDate civilFromDays(int64_t z) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    CivilDate d;
    d.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    d.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    d.year = yoe + era * 400 + (d.month <= 2);
    return d;
}

std::string formatYear(int64_t year) {
    // The sign stays outside the padding: -5 becomes "-0005".
    if (year < 0) return fmt::format("-{:04d}", -year);
    return fmt::format("{:04d}", year);
}

}  // namespace util
