// Clock measurement over a fake performance counter and time-stamp counter.
#include <gtest/gtest.h>

#include <vector>

#include "core/cpu/clock.h"
#include "support/fake_machine.h"

namespace hostcaps::cpu {
namespace {

using testing::FakeMachineTest;
using testing::MakeSignature;

constexpr std::uint32_t kTsc = 1u << 4;

class Clock : public FakeMachineTest {
protected:
    Clock() {
        machine.priorityRead = -1;   // a saved priority that differs from every other
        machine.counterStep = 1000;  // every read ends a warm-up or a window at once
    }
    // One try's reading in MHz for a window of 100 us (10 MHz counter).
    void Readings(const std::vector<double>& mhz) {
        machine.cyclesPerTick.clear();
        for (double m : mhz) machine.cyclesPerTick.push_back(m / 10.0);
    }
    void Processor(std::uint32_t family, std::uint32_t edx) {
        machine.Set(1, {MakeSignature(family, 1, 0), 0, 0, edx});
    }
};

struct StopCase {
    const char* label;
    std::vector<double> readings;
    int tries;
};

TEST_F(Clock, StopsWhenThreeReadingsAgreeAndNeverBeforeThreeOrAfterTwenty) {
    const StopCase cases[] = {
        {"93 94 95 agree", {93, 94, 95}, 3},
        {"93 93 96 do not", {93, 93, 96, 96, 96}, 5},
        {"93 94 94 agree", {93, 94, 94}, 3},
        {"equal readings still take three tries", {500}, 3},
        {"a stray first reading", {300, 250, 250, 250}, 4},
        {"never agreeing stops at twenty",
         {100,  200,  300,  400,  500,  600,  700,  800,  900,  1000, 1100,
          1200, 1300, 1400, 1500, 1600, 1700, 1800, 1900, 2000, 2100, 2200},
         20},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.label);
        machine.tries = 0;
        machine.prioritySets.clear();
        Readings(c.readings);
        const ClockReading r = MeasureClockByTimestamp();
        EXPECT_EQ(machine.tries, c.tries);
        EXPECT_NE(r.rawMHz, 0u);
        // Raised for each try and set back to the saved priority after it.
        ASSERT_EQ(machine.prioritySets.size(), static_cast<std::size_t>(2 * c.tries));
        for (int i = 0; i < c.tries; ++i) {
            EXPECT_EQ(machine.prioritySets[2 * i], testing::FakeMachine::kRaisedPriority);
            EXPECT_EQ(machine.prioritySets[2 * i + 1], -1);
        }
        EXPECT_EQ(machine.priority, -1);
    }
}

TEST(ClockAgreement, WithinOneMegahertzOfTheMean) {
    EXPECT_TRUE(ReadingsAgree(93, 94, 95));
    EXPECT_FALSE(ReadingsAgree(93, 93, 96));
    EXPECT_TRUE(ReadingsAgree(93, 94, 94));
    EXPECT_TRUE(ReadingsAgree(0, 0, 1));
    EXPECT_FALSE(ReadingsAgree(2147483647, 2147483647, -2147483647 - 1));  // no overflow
}

TEST_F(Clock, ResultComesFromTheSumsOverAllTries) {
    Readings({250, 300, 300, 300});
    const ClockReading r = MeasureClockByTimestamp();
    EXPECT_EQ(machine.tries, 4);
    EXPECT_EQ(r.cycles, 25000u + 3u * 30000u);
    EXPECT_EQ(r.elapsedMicroseconds, 400u);
    EXPECT_EQ(r.rawMHz, 287u);         // 287.5, not the agreeing 300
    EXPECT_EQ(r.normalizedMHz, 287u);  // .5 is not rounded up
}

TEST_F(Clock, TimestampWindowsCoverTheCounterInterval) {
    // A counter advancing one tick per read: the window is exactly 1000 ticks
    // (100 us) and the time-stamp reads pair with the counter reads.
    machine.counterStep = 1;
    Readings({2445.4});
    const ClockReading r = MeasureClockByTimestamp();
    EXPECT_EQ(machine.tries, 3);
    EXPECT_EQ(r.elapsedMicroseconds, 300u);
    EXPECT_EQ(r.rawMHz, 2445u);
    EXPECT_EQ(r.cycles, 3u * 244540u);
}

struct DigitCase {
    std::uint32_t cycles;  // over 512 microseconds
    std::uint32_t raw;
    std::uint32_t normalized;
};

TEST_F(Clock, DigitRuleRoundsUpFromPointFiftySix) {
    // A 7.8125 MHz counter makes each 1000-tick window 128 us, and four tries
    // 512 us, so that the quotient is exact in binary.
    machine.frequency = 7812500;
    const DigitCase cases[] = {
        {47898, 93, 93},  // 93.5508 ("93.55")
        {47903, 93, 94},  // 93.5605 ("93.56")
        {48103, 93, 94},  // 93.9512 ("93.95")
        {47872, 93, 93},  // 93.5
        {47616, 93, 93},  // 93.0
    };
    for (const DigitCase& c : cases) {
        SCOPED_TRACE(c.cycles);
        machine.tries = 0;
        // A stray first try, then three that agree; the sum is c.cycles.
        const std::uint32_t first = 10240 + (c.cycles - 10240) % 3;
        const std::uint32_t rest = (c.cycles - first) / 3;
        machine.cyclesPerTick = {first / 1000.0, rest / 1000.0};
        const ClockReading r = MeasureClockByTimestamp();
        EXPECT_EQ(machine.tries, 4);
        EXPECT_EQ(r.elapsedMicroseconds, 512u);
        EXPECT_EQ(r.cycles, c.cycles);
        EXPECT_EQ(r.rawMHz, c.raw);
        EXPECT_EQ(r.normalizedMHz, c.normalized);
    }
}

TEST(ClockArithmetic, TimestampResultRoundings) {
    EXPECT_EQ(TimestampResult(100000, 999.5).elapsedMicroseconds, 1000u);
    EXPECT_EQ(TimestampResult(100000, 999.49).elapsedMicroseconds, 999u);
    EXPECT_EQ(TimestampResult(9355, 100.0).normalizedMHz, 93u);
    const ClockReading none = TimestampResult(5, 0.0);
    EXPECT_EQ(none.cycles | none.elapsedMicroseconds | none.rawMHz | none.normalizedMHz, 0u);
    // A quotient beyond 32 bits saturates instead of overflowing.
    EXPECT_EQ(TimestampResult(0xFFFFFFFFu, 1e-6).rawMHz, 0xFFFFFFFFu);
    // ... also one whose tenths and hundredths would not fit 64 bits (a
    // counter frequency far beyond any real one); the digit rule is skipped.
    // The conversions it would make are undefined, which a build with
    // -fsanitize=float-cast-overflow reports.
    for (double us : {1e-9, 1e-12, 1e-300}) {
        SCOPED_TRACE(us);
        const ClockReading huge = TimestampResult(0xFFFFFFFFu, us);
        EXPECT_EQ(huge.rawMHz, 0xFFFFFFFFu);
        EXPECT_EQ(huge.normalizedMHz, 0xFFFFFFFFu);
        EXPECT_EQ(huge.elapsedMicroseconds, 0u);
    }
    // Just below saturation the rule still rounds up.
    EXPECT_EQ(TimestampResult(0xFFFFFFFFu, 4294967295.0 / 4294967294.7).normalizedMHz, 0xFFFFFFFFu);
}

TEST_F(Clock, FailingFrequencyLeavesThePriorityUntouched) {
    machine.frequencyOk = 0;
    for (ClockReading r : {MeasureClockByTimestamp(), MeasureClockByLoop(4000)}) {
        EXPECT_EQ(r.cycles | r.elapsedMicroseconds | r.rawMHz | r.normalizedMHz, 0u);
    }
    EXPECT_TRUE(machine.prioritySets.empty());
    EXPECT_EQ(machine.counterReads, 0);
}

TEST_F(Clock, UnreadablePriorityIsNeverSet) {
    machine.priorityRead = testing::FakeMachine::kUnreadablePriority;
    Readings({700});
    const ClockReading r = MeasureClockByTimestamp();
    EXPECT_EQ(r.rawMHz, 700u);
    EXPECT_TRUE(machine.prioritySets.empty());
}

TEST_F(Clock, ZeroDivisorGivesNoReading) {
    machine.frequency = 9;  // a divisor of 0
    ClockReading r = MeasureClockByTimestamp();
    EXPECT_EQ(r.cycles | r.elapsedMicroseconds | r.rawMHz | r.normalizedMHz, 0u);
    r = MeasureClockByLoop(4000);
    EXPECT_EQ(r.cycles | r.elapsedMicroseconds | r.rawMHz | r.normalizedMHz, 0u);
    EXPECT_TRUE(machine.prioritySets.empty());
    // A fastest run that converts to 0 microseconds.
    machine.frequency = 10000000;
    machine.counterStep = 0;
    r = MeasureClockByLoop(4000);
    EXPECT_EQ(r.cycles | r.elapsedMicroseconds | r.rawMHz | r.normalizedMHz, 0u);
}

TEST_F(Clock, StoppedCounterGivesNoReadingWithThePriorityRestored) {
    machine.counterStep = 0;
    const ClockReading r = MeasureClockByTimestamp();
    EXPECT_EQ(r.cycles | r.elapsedMicroseconds | r.rawMHz | r.normalizedMHz, 0u);
    EXPECT_EQ(machine.prioritySets, (std::vector<int>{testing::FakeMachine::kRaisedPriority, -1}));
    EXPECT_GE(machine.counterReads, static_cast<int>(kStalledCounterPolls));

    // A counter that stops inside the window.
    machine.prioritySets.clear();
    int reads = 0;
    machine.counterScript = [&]() { return ++reads < 4 ? machine.counter + 100 : machine.counter; };
    const ClockReading late = MeasureClockByTimestamp();
    EXPECT_EQ(late.rawMHz, 0u);
    EXPECT_EQ(machine.priority, -1);
}

struct LoopCase {
    const char* label;
    std::uint32_t fastestTicks;
    std::uint32_t microseconds;
    std::uint32_t raw;
    std::uint32_t normalized;
};

TEST(ClockArithmetic, LoopRoundings) {
    const std::uint32_t cycles = 47 * 4000;  // family 4
    const LoopCase cases[] = {
        {"exact", 10000, 1000, 188, 188},
        {"tick remainder exactly half: down", 12345, 1234, 152, 152},
        {"tick remainder above half: up", 12346, 1235, 152, 152},
        {"MHz remainder exactly half: down", 30080, 3008, 62, 62},
        {"MHz remainder above half: up", 30070, 3007, 62, 63},
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.label);
        const ClockReading r = LoopResult(cycles, c.fastestTicks, 10000000);
        EXPECT_EQ(r.cycles, cycles);
        EXPECT_EQ(r.elapsedMicroseconds, c.microseconds);
        EXPECT_EQ(r.rawMHz, c.raw);
        EXPECT_EQ(r.normalizedMHz, c.normalized);
    }
}

TEST_F(Clock, LoopMethodKeepsTheFastestOfTenRuns) {
    const std::vector<std::int64_t> runs = {9000, 7000, 8000, 6000, 9500, 6500, 7200, 6100, 6000, 8800};
    std::vector<std::int64_t> script;
    std::int64_t now = 0xFFFFF000;  // the low 32 bits wrap during the runs
    for (std::int64_t ticks : runs) {
        script.push_back(now);
        script.push_back(now + ticks);
        now += ticks + 333;
    }
    std::size_t next = 0;
    machine.counterScript = [&]() { return script[next++ % script.size()]; };
    const ClockReading r = MeasureClockByLoop(43 * 4000);
    EXPECT_EQ(machine.loopRuns, 10);
    EXPECT_EQ(machine.loopIterations, 4000);
    EXPECT_EQ(r.elapsedMicroseconds, 600u);
    EXPECT_EQ(r.rawMHz, 286u);  // 172000 / 600 = 286.67
    EXPECT_EQ(r.normalizedMHz, 287u);
    EXPECT_TRUE(machine.prioritySets.empty());
}

struct MethodCase {
    const char* label;
    std::uint32_t family;
    std::uint32_t edx;
    std::uint32_t loopCycles;  // 0: no loop run
    bool measured;
};

TEST_F(Clock, MethodByTimestampFlagAndFamily) {
    const MethodCase cases[] = {
        {"time-stamp counter on a 386", 3, kTsc, 0, true}, {"time-stamp counter on a 486", 4, kTsc, 0, true},
        {"no counter, family 2", 2, 0, 0, false},          {"no counter, family 0", 0, 0, 0, false},
        {"no counter, family 3", 3, 0, 115 * 4000, true},  {"no counter, family 4", 4, 0, 47 * 4000, true},
        {"no counter, family 11", 11, 0, 38 * 4000, true}, {"no counter, family 12", 12, 0, 4000, true},
        {"no counter, family 15", 15, 0, 4000, true},
    };
    for (const MethodCase& c : cases) {
        SCOPED_TRACE(c.label);
        machine.loopRuns = 0;
        machine.counterReads = 0;
        machine.tries = 0;
        Processor(c.family, c.edx);
        machine.cyclesPerTick = {33.0};
        const ClockReading r = MeasureClockSpeed();
        if (!c.measured) {
            EXPECT_EQ(r.cycles | r.elapsedMicroseconds | r.rawMHz | r.normalizedMHz, 0u);
            EXPECT_EQ(machine.counterReads, 0);
        } else if (c.loopCycles) {
            EXPECT_EQ(machine.loopRuns, 10);
            EXPECT_EQ(r.cycles, c.loopCycles);
            EXPECT_EQ(machine.tries, 0);
        } else {
            EXPECT_EQ(machine.loopRuns, 0);
            EXPECT_EQ(r.rawMHz, 330u);
        }
    }
}

}  // namespace
}  // namespace hostcaps::cpu
