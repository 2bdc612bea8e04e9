/*
 * Drives Stopwatch from a counter the tests set by hand, so elapsed times are exact and can be
 * compared with ==. The fixture installs the counter at 4 ticks per second, and a test then moves
 * gTicks and reads the watch. The clock is static and shared by all watches, so TearDown has to
 * remove the fake one before a test outside the fixture runs.
 */
#include "base/stopwatch.h"

#include <gtest/gtest.h>
#include <locale.h>

namespace {

int64_t gTicks = 0;
int64_t FakeCounter() { return gTicks; }

class StopwatchTest : public ::testing::Test {
protected:
    // Quarter-second ticks keep the times exact in binary.
    void SetUp() override {
        gTicks = 0;
        Stopwatch::SetClock(&FakeCounter, 4);
    }
    void TearDown() override { Stopwatch::SetClock(nullptr, 0); }
};

TEST_F(StopwatchTest, ElapsedTextPicksSecondsMinutesOrHours) {
    struct Case {
        int64_t ticks, frequency;
        const char* text;
    } const cases[] = {
        {5996, 100, "60.0 sec"},     // 59.96 s: the minute count is still 0
        {245, 4, "1:01.2 min:sec"},  // 61.25 s
        {3725, 1, "1:02:05.0 hr:min:sec"},
        {0, 1, "0.0 sec"},
        {3600, 1, "1:00:00.0 hr:min:sec"},
        {60, 1, "1:00.0 min:sec"},
        {90061, 1, "25:01:01.0 hr:min:sec"},
    };
    for (const Case& c : cases) {
        Stopwatch::SetClock(&FakeCounter, c.frequency);
        Stopwatch watch;
        gTicks = 1000;
        watch.Start();
        gTicks = 1000 + c.ticks;
        StrBuf text;
        EXPECT_STREQ(watch.ElapsedText(text), c.text) << c.ticks << " / " << c.frequency;
        // Compares pointers, not characters: the returned text is the buffer's own. The texts
        // above fit in 23 bytes, so the second call doesn't move the buffer.
        EXPECT_EQ(text.CStr(), watch.ElapsedText(text));
    }
}

TEST_F(StopwatchTest, LapStopAndAverage) {
    Stopwatch watch;
    EXPECT_EQ(watch.Average(), 0.0);
    EXPECT_EQ(watch.Count(), 0);
    gTicks = 8;
    EXPECT_EQ(watch.Elapsed(), 2.0);  // never started: measured from counter 0
    watch.Start();
    gTicks = 14;
    EXPECT_EQ(watch.Stop(), 1.5);
    gTicks = 18;
    EXPECT_EQ(watch.Stop(), 2.5);  // start stays where it was
    // The two intervals overlap, as both began at tick 8, so the first 1.5 s counts twice: 1.5 +
    // 2.5 = 4.0.
    EXPECT_EQ(watch.Total(), 4.0);
    EXPECT_EQ(watch.Count(), 2);
    EXPECT_EQ(watch.Average(), 2.0);
    EXPECT_EQ(watch.Lap(), 2.5);
    gTicks = 19;
    EXPECT_EQ(watch.Elapsed(), 0.25);  // the lap restarted the watch
    EXPECT_EQ(watch.Count(), 2);
}

TEST_F(StopwatchTest, TextIgnoresACommaDecimalLocale) {
    locale_t comma = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
    if (!comma) GTEST_SKIP() << "no de_DE.UTF-8 locale";
    locale_t old = uselocale(comma);
    Stopwatch watch;
    watch.Start();
    gTicks = 245;
    StrBuf text;
    watch.ElapsedText(text);
    // The thread must leave the locale before it is freed.
    uselocale(old);
    freelocale(comma);
    EXPECT_STREQ(text.CStr(), "1:01.2 min:sec");
}

TEST(Stopwatch, RealClockAdvances) {
    Stopwatch watch;
    watch.Start();
    const double t = watch.Elapsed();
    EXPECT_GE(t, 0.0);
    EXPECT_LT(t, 60.0);
}

}  // namespace
