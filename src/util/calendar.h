// Calendar arithmetic on the proleptic Gregorian calendar, in UTC, for
// instants the C library cannot convert (or should not: it knows time zones).
#pragma once

#include <cstdint>
#include <string>

namespace util {

struct CivilDate {
    int64_t year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
};

bool isLeapYear(int64_t year);
// Days in the month (1..12) of the year.
int daysInMonth(int64_t year, int month);
// Days since 1970-01-01 of a date, and back.
int64_t daysFromCivil(const CivilDate& date);
CivilDate civilFromDays(int64_t days);
// A year in at least four digits, with "-" before a negative one: 0001, -0044.
std::string formatYear(int64_t year);

}  // namespace util
