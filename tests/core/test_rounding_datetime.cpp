/*
 * Tests decimal rounding, calendar arithmetic and formatting, strict timestamp parsing, and the
 * fixed clock. The other tests drive time through that clock.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/datetime.h"
#include "base/rounding.h"

using namespace ergovant;

TEST(Rounding, TiesToEvenOnTheExactBinaryValue) {
    struct Case {
        double value;
        int decimals;
        double expected;
    };
    // Ties are judged on the stored double: 2.675 and 1.005 are stored just below the tie and
    // round down. 0.125, 0.375, 2.5, 3.5 and -2.5 are exact ties and go to the even digit. 999.995
    // rounds up, carrying to 1000.0.
    const Case cases[] = {{2.675, 2, 2.67},     {0.125, 2, 0.12},  {0.375, 2, 0.38},
                          {2.5, 0, 2.0},        {3.5, 0, 4.0},     {-2.5, 0, -2.0},
                          {999.995, 2, 1000.0}, {1.005, 2, 1.0},   {1234.5678, 3, 1234.568},
                          {0.1 + 0.2, 1, 0.3},  {-0.0004, 3, -0.0}};
    for (const auto& c : cases)
        EXPECT_EQ(round_to(c.value, c.decimals), c.expected) << c.value << " @" << c.decimals;
    // EXPECT_EQ cannot tell -0.0 from 0.0, so the sign is checked separately.
    EXPECT_TRUE(std::signbit(round_to(-0.0004, 3)));
    EXPECT_TRUE(std::isnan(round_to(NAN, 2)));
}

TEST(DateTime, CalendarArithmeticAndTexts) {
    const DateTime leap{2024, 2, 28, 23, 30, 0};
    EXPECT_EQ(leap.add_seconds(3600).timestamp_text(), "2024-02-29 00:30:00");
    EXPECT_EQ(leap.add_days(2).date_text(), "2024-03-01");
    EXPECT_EQ(DateTime({2026, 1, 1}).add_days(-1).date_text(), "2025-12-31");
    // A return of 2 for a Wednesday means the count starts at 0 for Monday.
    EXPECT_EQ(DateTime({2026, 12, 16}).weekday(), 2);  // a Wednesday
    EXPECT_EQ(DateTime::from_epoch_seconds(DateTime{2026, 3, 1, 5, 6, 7}.to_epoch_seconds()).timestamp_text(),
              "2026-03-01 05:06:07");
    // The seventh field is microseconds: %f prints 12 as six digits, and %% prints a single
    // percent sign.
    EXPECT_EQ((DateTime{2026, 3, 1, 5, 6, 7, 12}).format("%Y/%m/%d %H-%M-%S.%f %%"),
              "2026/03/01 05-06-07.000012 %");
    // 2100 is a century year that is not divisible by 400, so February has 28 days; 2000 is
    // divisible by 400 and has 29.
    EXPECT_EQ(DateTime::days_in_month(2100, 2), 28);
    EXPECT_EQ(DateTime::days_in_month(2000, 2), 29);
}

TEST(DateTime, StrictParsing) {
    EXPECT_EQ(DateTime::parse_timestamp("2026-02-28 13:14:15")->timestamp_text(), "2026-02-28 13:14:15");
    EXPECT_EQ(DateTime::parse_timestamp("2026-02-28")->timestamp_text(), "2026-02-28 00:00:00");
    // The rejects cover an impossible day, unpadded fields, hour 24, a T separator, empty text and
    // non-digits. A time without seconds is also rejected.
    for (const char* bad : {"2026-02-30", "2026-2-28", "2026-02-28 24:00:00", "2026-02-28T13:14:15", "",
                            "abcd-ef-gh", "2026-02-28 13:14"})
        EXPECT_FALSE(DateTime::parse_timestamp(bad)) << bad;
}

TEST(FixedClock, StandsStillUntilMoved) {
    FixedClock clock(DateTime{2026, 1, 31, 23, 59, 30});
    EXPECT_EQ(clock.now().timestamp_text(), "2026-01-31 23:59:30");
    // Thirty seconds from 23:59:30 on 31 January carries over into the next month.
    clock.advance_seconds(30);
    EXPECT_EQ(clock.now().timestamp_text(), "2026-02-01 00:00:00");
}
