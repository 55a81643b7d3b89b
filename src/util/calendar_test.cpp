/*
 * Holds the calendar functions to fixed day numbers, month lengths and year texts. Each row of the
 * day table is converted both ways, so two functions that are wrong in matching ways still fail.
 */
#include "util/calendar.h"

#include <gtest/gtest.h>

namespace {

TEST(Calendar, DaysAndDatesAroundTheEdges) {
    struct Case {
        int64_t days;
        util::CivilDate date;
    };
    // 31 + 28 days after 1 January 1970 comes 1 March, hence 59. Year 0 exists and ends the day
    // before year 1 begins, as -719163 and -719162 show.
    const Case cases[] = {
        {0, {1970, 1, 1}},
        {-1, {1969, 12, 31}},
        {59, {1970, 3, 1}},
        {11016, {2000, 2, 29}},
        {19675, {2023, 11, 14}},
        {-719162, {1, 1, 1}},
        {-719163, {0, 12, 31}},
        {-719468, {0, 3, 1}},
        {2932896, {9999, 12, 31}},
    };
    for (const auto& c : cases) {
        const util::CivilDate got = util::civilFromDays(c.days);
        EXPECT_EQ(got.year, c.date.year) << c.days;
        EXPECT_EQ(got.month, c.date.month) << c.days;
        EXPECT_EQ(got.day, c.date.day) << c.days;
        EXPECT_EQ(util::daysFromCivil(c.date), c.days) << c.days;
    }
}

TEST(Calendar, LeapYearsAndMonthLengths) {
    EXPECT_EQ(util::daysInMonth(2024, 2), 29);
    EXPECT_EQ(util::daysInMonth(2023, 2), 28);
    // A century year is a leap year only when 400 divides it: 2000, not 1900.
    EXPECT_EQ(util::daysInMonth(1900, 2), 28);
    EXPECT_EQ(util::daysInMonth(2000, 2), 29);
    EXPECT_EQ(util::daysInMonth(2023, 4), 30);
    EXPECT_EQ(util::daysInMonth(2023, 12), 31);
}

TEST(Calendar, YearsInAtLeastFourDigits) {
    EXPECT_EQ(util::formatYear(2024), "2024");
    EXPECT_EQ(util::formatYear(1), "0001");
    EXPECT_EQ(util::formatYear(0), "0000");
    EXPECT_EQ(util::formatYear(-44), "-0044");
    EXPECT_EQ(util::formatYear(292277026596), "292277026596");
}

}  // namespace
