/*
 * Drives PerfCounterQuery against a fake PDH library and a fake registry, so that every status the
 * system could return can be staged. A test sets fields of Fake() or registry, calls the query,
 * then compares the returned value, the query's own slots and the calls the fakes recorded. The
 * tests follow a query's life: Initialize, adding counters, reading values into each counter's
 * ring of raw samples, statistics over that ring, and Shutdown. The last groups cover how a
 * process time counter gets its path: a walk over the registry's name table yields two indexes,
 * which the library turns into the names the path is made of. The fakes keep their counts until
 * they are reset, so tests that loop over cases reset them on each pass.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/loader.h"
#include "platform/windows/perf_counter_query.h"
#include "platform/windows/wide.h"
#include "support/fake_pdh.h"

namespace hostcaps::testing {

using namespace platform::pdh;

using namespace platform;
namespace {

// Counts the export lookups, passing everything on.
class LookupRecordingKernel : public ForwardingKernel {
public:
    // Kept in call order with repeats, so comparing it with kPdhEntryNames also catches a
    // reordered, doubled or extra lookup.
    std::vector<std::string> lookedUp;
    // The name is noted before the lookup is passed on, so a lookup that finds nothing is counted
    // as well.
    LibraryEntry LibrarySymbol(LibraryHandle m, const char* name) override {
        lookedUp.emplace_back(name);
        return ForwardingKernel::LibrarySymbol(m, name);
    }
};

// Shared base of the query tests. AddOne asserts nothing and hands back the id or -1, so it also
// serves where the add is meant to fail.
class QueryTest : public FakePdhTest {
protected:
    // A ready query with one counter.
    std::int32_t AddOne(PerfCounterQuery& q) { return q.AddCounter(HOSTCAPS_W("\\Process(x)\\% Processor Time")); }
};

// ---------------------------------------------------------------------------
// Initialize and Shutdown

TEST_F(QueryTest, InitializeFindsAllNineInOrderAndOpensTheQuery) {
    LookupRecordingKernel kernel;
    // Has to be in place before Initialize, which is where the exports are looked up.
    ScopedKernel scoped(kernel);
    PerfCounterQuery q;
    ASSERT_TRUE(q.Initialize());
    EXPECT_TRUE(q.IsReady());
    EXPECT_NE(q.library, nullptr);
    EXPECT_EQ(Fake().opens, 1);
    const std::vector<std::string> expected(std::begin(kPdhEntryNames), std::end(kPdhEntryNames));
    EXPECT_EQ(kernel.lookedUp, expected);
    q.Shutdown();
    EXPECT_EQ(q.library, nullptr);
    EXPECT_EQ(Fake().closes, 1);
    // Nothing in this test reads the name table, yet one registry close is expected by the time
    // Shutdown has returned.
    EXPECT_EQ(registry.closes, 1);
}

// After a failed Initialize the object must still accept every call: each one reports failure by
// its own value and reaches neither library nor registry.
TEST_F(QueryTest, MissingLibraryFailsAndShutdownReleasesNothing) {
    RemoveLibrary();
    PerfCounterQuery q;
    EXPECT_FALSE(q.Initialize());
    EXPECT_EQ(q.library, nullptr);
    EXPECT_EQ(q.openQuery, nullptr);
    EXPECT_FALSE(q.Collect());
    EXPECT_EQ(q.AddCounter(HOSTCAPS_W("\\Process(x)\\% Processor Time")), -1);
    EXPECT_EQ(q.AddProcessTimeCounter(HOSTCAPS_W("x")), -1);
    // AddProcessTimeCounter gives up before it asks the registry for the table's size.
    EXPECT_EQ(registry.sizeQueries, 0);
    q.Shutdown();
    EXPECT_EQ(Fake().opens + Fake().closes + Fake().collects, 0);
}

// Whichever entry point is missing, all nine are looked up, nothing found is
// called, and Shutdown gives the library back.
TEST_F(QueryTest, AnyMissingEntryPointFailsAndShutdownFreesTheLibrary) {
    for (const char* missing : kPdhEntryNames) {
        SCOPED_TRACE(missing);
        // The fake's counts outlive a pass, and the zero checks at the end of the loop body hold
        // only if each pass starts afresh.
        Fake() = FakePdh{};
        UseExports(FakeExports(missing));
        LookupRecordingKernel kernel;
        ScopedKernel scoped(kernel);
        // Measured against a starting count, so libraries already open elsewhere do not matter.
        const std::size_t before = OpenLibraryCount();
        {
            PerfCounterQuery q;
            EXPECT_FALSE(q.Initialize());
            EXPECT_EQ(kernel.lookedUp.size(), 9u);
            EXPECT_NE(q.library, nullptr);  // stays loaded until Shutdown
            EXPECT_EQ(OpenLibraryCount(), before + 1);
            EXPECT_FALSE(q.Collect());
            EXPECT_EQ(q.GetFormattedValue(0), kFailedValue);
            std::int32_t a = 7, b = 7, c = 7;
            EXPECT_FALSE(q.GetStatistics(0, &a, &b, &c));
            EXPECT_EQ(q.AddProcessTimeCounter(HOSTCAPS_W("x")), -1);
            EXPECT_FALSE(q.RemoveCounter(0));
            q.Shutdown();
            EXPECT_EQ(q.library, nullptr);
            EXPECT_EQ(OpenLibraryCount(), before);
        }
        // Checked after the inner block, so anything the destructor does following Shutdown is
        // included. The counts are summed because the sum is zero only if each of them is.
        EXPECT_EQ(Fake().opens, 0);
        EXPECT_EQ(Fake().closes + Fake().collects + Fake().formattedReads + Fake().statsCalls, 0);
        EXPECT_TRUE(Fake().addedPaths.empty());
    }
}

TEST_F(QueryTest, FailedOpenKeepsTheLibraryUntilShutdownAndNeverUsesTheQuery) {
    // Here all exports are found and only opening the query fails, so the function pointers are
    // usable while there is no query to pass them.
    Fake().openStatus = PdhResult(kPdhInvalidArgument);
    PerfCounterQuery q;
    EXPECT_FALSE(q.Initialize());
    EXPECT_NE(q.library, nullptr);
    EXPECT_FALSE(q.Collect());
    // The -1 has to come from the query itself: addedPaths stays empty, so the library is not
    // asked to add to a query that does not exist.
    EXPECT_EQ(q.AddCounter(HOSTCAPS_W("\\Process(x)\\% Processor Time")), -1);
    q.Shutdown();
    EXPECT_EQ(q.library, nullptr);
    EXPECT_EQ(Fake().closes, 0);  // no query was opened, none is closed
    EXPECT_EQ(Fake().collects, 0);
    EXPECT_TRUE(Fake().addedPaths.empty());
}

TEST_F(QueryTest, QueryDestroyedWithoutShutdownGivesTheLibraryBack) {
    {
        // The block ends the query's life before the checks, so what they see is the destructor's
        // work alone: the query closed and its counter removed.
        PerfCounterQuery q;
        ASSERT_TRUE(q.Initialize());
        AddOne(q);
    }
    EXPECT_EQ(Fake().closes, 1);
    EXPECT_TRUE(Fake().live.empty());
    // TearDown checks that no handle is left open.
}

TEST_F(QueryTest, ShutdownRemovesEveryCounterAndKeepsOnlyTheRefusedOnes) {
    PerfCounterQuery q;
    ASSERT_TRUE(q.Initialize());
    ASSERT_EQ(AddOne(q), 0);
    ASSERT_EQ(AddOne(q), 1);
    ASSERT_EQ(AddOne(q), 2);
    q.Shutdown();
    EXPECT_EQ(Fake().removed.size(), 3u);
    EXPECT_TRUE(Fake().live.empty());
    EXPECT_TRUE(q.counters.empty());
    EXPECT_EQ(Fake().closes, 1);

    PerfCounterQuery r;
    ASSERT_TRUE(r.Initialize());
    AddOne(r);
    AddOne(r);
    AddOne(r);
    // The middle one of three is refused, so Shutdown has to step past a counter that stays and
    // still remove the one behind it.
    Fake().refuseRemove.insert(r.FindCounter(1)->counterHandle);
    r.Shutdown();
    // Ids 0 and 2 are gone. The refused slot is kept because the library still holds its counter.
    ASSERT_EQ(r.counters.size(), 1u);
    EXPECT_EQ(r.counters[0]->id, 1);
}

// ---------------------------------------------------------------------------
// Ids

TEST_F(QueryTest, IdsCountUpAcrossFailedAddsAndRemovals) {
    PerfCounterQuery q;
    ASSERT_TRUE(q.Initialize());
    EXPECT_EQ(AddOne(q), 0);
    // A refused add must leave no slot behind and use up no id: the next successful add gets 1,
    // not 2.
    Fake().addStatus = PdhResult(kPdhCstatusNoInstance);
    EXPECT_EQ(AddOne(q), -1);
    EXPECT_EQ(q.counters.size(), 1u);
    Fake().addStatus = kErrorSuccess;
    EXPECT_EQ(AddOne(q), 1);
    EXPECT_EQ(AddOne(q), 2);

    EXPECT_TRUE(q.RemoveCounter(0));
    EXPECT_EQ(q.FindCounter(0), nullptr);
    ASSERT_NE(q.FindCounter(1), nullptr);
    ASSERT_NE(q.FindCounter(2), nullptr);
    EXPECT_EQ(q.FindCounter(1)->id, 1);
    EXPECT_EQ(q.FindCounter(2)->id, 2);
    EXPECT_EQ(q.counters[0]->id, 1);  // the others moved up in order
    // Ids come from nextId, not from the number of counters. Two counters are left here, so an id
    // taken from the size would be 2 and clash with a live one.
    EXPECT_EQ(AddOne(q), 3);
    q.Shutdown();
}

TEST_F(QueryTest, RemovingAnUnknownOrRefusedIdChangesNothing) {
    PerfCounterQuery q;
    ASSERT_TRUE(q.Initialize());
    AddOne(q);
    EXPECT_FALSE(q.RemoveCounter(5));
    EXPECT_FALSE(q.RemoveCounter(-1));
    // Unknown ids are turned down before the library's remove function is called.
    EXPECT_TRUE(Fake().removed.empty());
    EXPECT_EQ(q.counters.size(), 1u);
    EXPECT_EQ(q.nextId, 1);

    Fake().refuseRemove.insert(q.FindCounter(0)->counterHandle);
    // The slot may go only once the library has let go of the handle; otherwise the handle would
    // be lost while still in use.
    EXPECT_FALSE(q.RemoveCounter(0));
    ASSERT_NE(q.FindCounter(0), nullptr);  // stays and keeps working
    Fake().formattedValue = 12;
    EXPECT_EQ(q.GetFormattedValue(0), 12);
    Fake().refuseRemove.clear();
    q.Shutdown();
}

TEST_F(QueryTest, UnknownIdFailsEveryRead) {
    PerfCounterQuery q;
    ASSERT_TRUE(q.Initialize());
    AddOne(q);
    EXPECT_EQ(q.GetFormattedValue(9), kFailedValue);
    // Three different values, so that a write to any of the outputs, or a mix-up between them,
    // would show.
    std::int32_t a = 7, b = 8, c = 9;
    EXPECT_FALSE(q.GetStatistics(9, &a, &b, &c));
    EXPECT_EQ(a, 7);
    EXPECT_EQ(b, 8);
    EXPECT_EQ(c, 9);
    EXPECT_EQ(Fake().formattedReads + Fake().statsCalls, 0);
    q.Shutdown();
}

// ---------------------------------------------------------------------------
// The ring

struct RingCase {
    // Successful readings taken before the checks; each one adds one raw sample.
    int reads;
    // Grows with the readings and stops at the ring's 20 slots.
    int sampleCount;
    // The slot the next sample goes to, which is reads modulo 20: 45 readings give 5.
    int nextIndex;
    // Stays 0 until a sample is overwritten; from then on it equals nextIndex, since the slot to
    // be written next holds the oldest sample.
    int oldestIndex;
};

// Adds the parameter to the query fixture, so each RingCase runs as a test of its own with fresh
// fakes.
class RingTest : public QueryTest, public ::testing::WithParamInterface<RingCase> {};

TEST_P(RingTest, InvariantsAndWhatTheStatisticsAreGiven) {
    const RingCase rc = GetParam();
    PerfCounterQuery q;
    ASSERT_TRUE(q.Initialize());
    const std::int32_t id = AddOne(q);
    Fake().formattedValue = 40;
    for (int i = 0; i < rc.reads; ++i) ASSERT_EQ(q.GetFormattedValue(id), 40);
    const CounterSlot* slot = q.FindCounter(id);
    EXPECT_EQ(slot->sampleCount, rc.sampleCount);
    EXPECT_EQ(slot->nextIndex, rc.nextIndex);
    EXPECT_EQ(slot->oldestIndex, rc.oldestIndex);
    EXPECT_EQ(slot->lastValue, 40);
    // The newest sample sits just before nextIndex, the oldest at oldestIndex.
    EXPECT_EQ(slot->rawSamples[(slot->nextIndex + kRingSize - 1) % kRingSize].FirstValue, rc.reads);
    // The fake numbers its raw samples 1, 2, 3 and so on in FirstValue. After 45 readings the ring
    // holds samples 26 to 45: slot 5 has 45 - 20 + 1 = 26, and slot 4 just before it has 45.
    EXPECT_EQ(slot->rawSamples[slot->oldestIndex].FirstValue, rc.reads - rc.sampleCount + 1);

    std::int32_t lo = 0, hi = 0, mean = 0;
    q.GetStatistics(id, &lo, &hi, &mean);
    // PDH takes the ring together with the index of its oldest entry and a count, and wraps round
    // by itself, so the samples need not be copied into order first.
    EXPECT_EQ(Fake().statsFirst, static_cast<DWORD>(rc.oldestIndex));
    EXPECT_EQ(Fake().statsCount, static_cast<DWORD>(rc.sampleCount));
    EXPECT_EQ(Fake().statsArray, slot->rawSamples);  // the whole ring, in place
    EXPECT_EQ(Fake().lastFormat, kPdhFmtLong);
    q.Shutdown();
}

std::vector<RingCase> RingCases() {
    std::vector<RingCase> cases;
    // Before the ring is full nothing wraps: k samples lie in slots 0 to k - 1, and the next one
    // goes to slot k.
    for (int k = 1; k <= 19; ++k) cases.push_back({k, k, k, 0});
    // The edge between full and overwriting: nextIndex has wrapped to 0, but sample 1 is still in
    // slot 0, so the oldest index has not moved.
    cases.push_back({20, 20, 0, 0});
    // The first overwrite: sample 21 replaces sample 1 in slot 0, and the oldest is now sample 2
    // in slot 1.
    cases.push_back({21, 20, 1, 1});
    cases.push_back({45, 20, 5, 5});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Reads, RingTest, ::testing::ValuesIn(RingCases()),
                         [](const ::testing::TestParamInfo<RingCase>& info) {
                             // GoogleTest wants test names that are unique and made of letters and
                             // digits; the number of readings differs in each case, giving names
                             // such as After20.
                             return "After" + std::to_string(info.param.reads);
                         });

// A reading without a value takes no sample and empties the ring: whatever
// the library says is wrong (the instance missing, a new instance whose
// first sample has no pair, the call failing), the samples before it may be
// of another process, and the statistics after it use none of them.
TEST_F(QueryTest, ReadingWithoutAValueRestartsTheRing) {
    // Two statuses can spoil a reading: the call's own and the one stored with the value. The
    // first three cases have a good call with a bad value status, the last a bad call with a good
    // value status, so neither check can stand in for the other.
    struct Case {
        const char* what;
        PDH_STATUS status;
        DWORD cstatus;
    } cases[] = {
        {"no instance", kErrorSuccess, kPdhCstatusNoInstance},
        {"new data", kErrorSuccess, kPdhCstatusNewData},
        {"invalid data", kErrorSuccess, kPdhCstatusInvalidData},
        {"call fails", PdhResult(kPdhInvalidData), kPdhCstatusValidData},
    };
    for (const Case& c : cases) {
        for (int before : {1, 5, 20, 27}) {  // the ring partly filled, full, wrapped
            SCOPED_TRACE(std::string(c.what) + " after " + std::to_string(before) + " readings");
            Fake() = FakePdh{};
            PerfCounterQuery q;
            ASSERT_TRUE(q.Initialize());
            const std::int32_t id = AddOne(q);
            Fake().formattedValue = 100;
            for (int i = 0; i < before; ++i) ASSERT_EQ(q.GetFormattedValue(id), 100);
            Fake().formattedStatus = c.status;
            Fake().formattedCStatus = c.cstatus;
            // Differs from the 100 read before, so the lastValue check below shows that a rejected
            // value is not stored.
            Fake().formattedValue = 77;
            const int rawBefore = Fake().rawReads;
            EXPECT_EQ(q.GetFormattedValue(id), kFailedValue);
            EXPECT_EQ(Fake().rawReads, rawBefore);
            const CounterSlot* slot = q.FindCounter(id);
            EXPECT_EQ(slot->lastValue, 100);
            EXPECT_EQ(slot->sampleCount, 0);
            std::int32_t lo = 0, hi = 0, mean = 0;
            // The result is left unchecked, since an empty ring is not itself an error for this
            // call; what matters is the count handed to the library.
            q.GetStatistics(id, &lo, &hi, &mean);
            EXPECT_EQ(Fake().statsCount, 0u);  // none of the earlier samples

            // The readings that follow fill a ring of their own.
            Fake().formattedStatus = kErrorSuccess;
            Fake().formattedCStatus = kPdhCstatusValidData;
            // Zero is an ordinary reading, not a sign of failure, so these three must be sampled
            // like any others.
            Fake().formattedValue = 0;
            for (int i = 0; i < 3; ++i) ASSERT_EQ(q.GetFormattedValue(id), 0);
            EXPECT_EQ(slot->sampleCount, 3);
            // The ring starts again at slot 0 and does not go on from where it stood: after 27
            // readings the next slot would have been 7.
            EXPECT_EQ(slot->oldestIndex, 0);
            EXPECT_EQ(slot->nextIndex, 3);
            ASSERT_TRUE(q.GetStatistics(id, &lo, &hi, &mean));
            EXPECT_EQ(Fake().statsFirst, 0u);
            EXPECT_EQ(Fake().statsCount, 3u);
            // Exactly the samples taken after the gap, oldest first.
            const LONGLONG first = Fake().rawSequence - 2;
            // rawSequence is the number of the newest sample, so the first of three is two less.
            // With 5 readings before the gap the new samples are 6, 7 and 8, in slots 0 to 2.
            for (int i = 0; i < 3; ++i) EXPECT_EQ(Fake().statsArray[i].FirstValue, first + i);
            q.Shutdown();
        }
    }
}

// A reading has two steps, the value and then its raw sample, and lastValue is stored between
// them. If only the second step fails, the caller gets kFailedValue although lastValue has moved
// on to 64. The ring is kept as it was, unlike after a reading without a value.
TEST_F(QueryTest, FailingRawSampleAfterAGoodValueKeepsTheValueButNotTheSample) {
    PerfCounterQuery q;
    ASSERT_TRUE(q.Initialize());
    const std::int32_t id = AddOne(q);
    Fake().formattedValue = 10;
    ASSERT_EQ(q.GetFormattedValue(id), 10);
    Fake().rawStatus = PdhResult(kPdhInvalidHandle);
    Fake().formattedValue = 64;
    EXPECT_EQ(q.GetFormattedValue(id), kFailedValue);
    const CounterSlot* slot = q.FindCounter(id);
    EXPECT_EQ(slot->lastValue, 64);
    EXPECT_EQ(slot->sampleCount, 1);
    EXPECT_EQ(slot->nextIndex, 1);
    EXPECT_EQ(slot->oldestIndex, 0);
    EXPECT_EQ(slot->rawSamples[1].FirstValue, 0);  // nothing written there
    q.Shutdown();
}

// ---------------------------------------------------------------------------
// Statistics

TEST_F(QueryTest, EachStatisticFallsToZeroOnItsOwnStatus) {
    // The statuses the library attaches to the minimum, maximum and mean, followed by what the
    // caller should receive. One bad figure becomes 0 without spoiling the other two, and the call
    // as a whole still succeeds.
    struct Case {
        DWORD minStatus, maxStatus, meanStatus;
        std::int32_t lo, hi, mean;
    } cases[] = {
        {0, 0, 0, 10, 90, 50},
        {kPdhCstatusInvalidData, 0, 0, 0, 90, 50},
        {0, kPdhCstatusNewData, 0, 10, 0, 50},
        {0, 0, kPdhCstatusInvalidData, 10, 90, 0},
        {1, 1, 1, 0, 0, 0},
    };
    PerfCounterQuery q;
    ASSERT_TRUE(q.Initialize());
    // No reading is taken in this test, so the ring stays empty: GetStatistics still asks the
    // library, and the figures come from the fake's stats.
    const std::int32_t id = AddOne(q);
    for (const Case& c : cases) {
        Fake().stats.min.CStatus = c.minStatus;
        Fake().stats.min.longValue = 10;
        Fake().stats.max.CStatus = c.maxStatus;
        Fake().stats.max.longValue = 90;
        Fake().stats.mean.CStatus = c.meanStatus;
        Fake().stats.mean.longValue = 50;
        // -5 is neither the fallback 0 nor one of the staged figures, so an output left unwritten
        // cannot pass as a result.
        std::int32_t lo = -5, hi = -5, mean = -5;
        ASSERT_TRUE(q.GetStatistics(id, &lo, &hi, &mean));
        EXPECT_EQ(lo, c.lo);
        EXPECT_EQ(hi, c.hi);
        EXPECT_EQ(mean, c.mean);
    }
    // When the call itself fails there are no figures to judge one by one: the result is false and
    // the outputs keep what the caller had in them.
    Fake().statsStatus = PdhResult(kPdhInvalidData);
    std::int32_t lo = -5, hi = -5, mean = -5;
    EXPECT_FALSE(q.GetStatistics(id, &lo, &hi, &mean));
    EXPECT_EQ(lo, -5);
    EXPECT_EQ(hi, -5);
    EXPECT_EQ(mean, -5);
    q.Shutdown();
}

// ---------------------------------------------------------------------------
// The name-table walk

struct WalkCase {
    const char* what;
    // Pairs of strings, an index in digits and then a name, each ended by a zero; an empty string
    // closes the list.
    hostcaps::platform::WideString table;
    // Counted in bytes, not characters, so an odd number cuts a character in half.
    std::size_t trimBytes;   // bytes cut off the end
    std::size_t extraBytes;  // stray bytes appended
    // The index expected for "Process", and below it the one for "% Processor Time"; -1 means not
    // found.
    std::int32_t object;
    std::int32_t counter;
};

// The literals are split before each index because a digit right after \0 would be read as part of
// an octal escape: "\06" is one character, not a zero and a 6. While the walk is still looking for
// the counter, a later "Process" replaces an earlier one, so 230 then 232 gives 232. Once both are
// found it stops, so 999 is not reached. An index of -4 does not count as found, so 230 can still
// follow it.
std::vector<WalkCase> WalkCases() {
    return {
        {"standard", StandardTable(), 0, 0, 230, 6},
        {"Process twice before the counter",
         Chars(HOSTCAPS_W("230\0Process\0") HOSTCAPS_W("232\0Process\0") HOSTCAPS_W("6\0% Processor Time\0\0")), 0, 0,
         232, 6},
        {"counter before object", Chars(HOSTCAPS_W("6\0% Processor Time\0") HOSTCAPS_W("230\0Process\0\0")), 0, 0, 230,
         6},
        {"ends once both are found",
         Chars(HOSTCAPS_W("230\0Process\0") HOSTCAPS_W("6\0% Processor Time\0") HOSTCAPS_W("999\0Process\0\0")), 0, 0,
         230, 6},
        {"counter missing", Chars(HOSTCAPS_W("230\0Process\0") HOSTCAPS_W("238\0Processor\0\0")), 0, 0, 230, -1},
        {"names are case sensitive", Chars(HOSTCAPS_W("230\0process\0") HOSTCAPS_W("6\0% processor time\0\0")), 0, 0,
         -1, -1},
        {"no closing empty string", Chars(HOSTCAPS_W("230\0Process\0") HOSTCAPS_W("6\0% Processor Time\0")), 0, 0, 230,
         6},
        {"last name without its zero", Chars(HOSTCAPS_W("230\0Process\0") HOSTCAPS_W("6\0% Processor Time")), 0, 0, 230,
         6},
        {"data ends inside the last name", Chars(HOSTCAPS_W("230\0Process\0") HOSTCAPS_W("6\0% Processor Time\0")), 4,
         0, 230, -1},
        {"data ends after an index", Chars(HOSTCAPS_W("230\0Process\0") HOSTCAPS_W("6\0")), 0, 0, 230, -1},
        {"odd byte count", StandardTable(), 0, 1, 230, 6},
        {"odd byte count inside a name", Chars(HOSTCAPS_W("6\0% Processor Time\0") HOSTCAPS_W("230\0Process\0")), 3, 0,
         -1, 6},
        {"empty name ends the walk", Chars(HOSTCAPS_W("230\0\0") HOSTCAPS_W("6\0% Processor Time\0\0")), 0, 0, -1, -1},
        {"empty data", HOSTCAPS_W(""), 0, 0, -1, -1},
        {"index with space and sign", Chars(HOSTCAPS_W("  +230\0Process\0") HOSTCAPS_W("6x\0% Processor Time\0\0")), 0,
         0, 230, 6},
        {"index without digits is 0", Chars(HOSTCAPS_W("abc\0Process\0") HOSTCAPS_W("6\0% Processor Time\0\0")), 0, 0,
         0, 6},
        {"negative index keeps walking",
         Chars(HOSTCAPS_W("-4\0Process\0") HOSTCAPS_W("6\0% Processor Time\0") HOSTCAPS_W("230\0Process\0\0")), 0, 0,
         230, 6},
    };
}

TEST(NameTableWalk, Cases) {
    for (const WalkCase& c : WalkCases()) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> bytes(reinterpret_cast<const unsigned char*>(c.table.data()),
                                         reinterpret_cast<const unsigned char*>(c.table.data() + c.table.size()));
        // Cutting 4 bytes from a table ending in "Time" and a zero removes the zero and the "e",
        // so the name no longer matches. Cutting 3 from one ending in "Process" leaves half of its
        // last "s", which must not be counted as a character.
        bytes.resize(bytes.size() - c.trimBytes);
        for (std::size_t i = 0; i < c.extraBytes; ++i) bytes.push_back('7');
        // Exactly the data, in a buffer of its own, so reading past it would
        // be a reading past the allocation.
        std::vector<WCHAR> buffer(bytes.size() / 2 + 1, HOSTCAPS_W('9'));
        // The rest of the buffer holds '9', not zeros, so a name without its own zero has to be
        // ended by the byte count. An odd count fits too: 3 bytes get 3 / 2 + 1 = 2 characters of
        // room.
        if (!bytes.empty()) std::memcpy(buffer.data(), bytes.data(), bytes.size());  // no null source
        // Starting from 0 shows that the walk itself writes -1 for what it does not find, even
        // when the data is empty.
        std::int32_t object = 0, counter = 0;
        FindProcessTimeIndexes(buffer.data(), bytes.size(), &object, &counter);
        EXPECT_EQ(object, c.object);
        EXPECT_EQ(counter, c.counter);
    }
}

// ---------------------------------------------------------------------------
// AddProcessTimeCounter

TEST_F(QueryTest, ProcessTimeCounterPathIsBuiltFromTheLookedUpNames) {
    // Names as on a German system. The table is searched for the English names to get the indexes
    // 230 and 6, and the path must then use the library's local names for those indexes.
    Fake().names = {{230, HOSTCAPS_W("Prozess")}, {6, HOSTCAPS_W("Prozessorzeit (%)")}};
    PerfCounterQuery q;
    ASSERT_TRUE(q.Initialize());
    EXPECT_EQ(q.AddProcessTimeCounter(HOSTCAPS_W("svc#1")), 0);
    ASSERT_EQ(Fake().addedPaths.size(), 1u);
    EXPECT_EQ(Fake().addedPaths[0], HOSTCAPS_W("\\Prozess(svc#1)\\Prozessorzeit (%)"));
    // The object is looked up first, then the counter; the failure cases in the next test rely on
    // the same order.
    EXPECT_EQ(Fake().lookups, (std::vector<DWORD>{230, 6}));
    EXPECT_EQ(Fake().lookupCapacities, (std::vector<DWORD>{2048, 2048}));
    // Two reads of "Counter 009": the size, then the data with that capacity.
    EXPECT_EQ(registry.sizeQueries, 1);
    EXPECT_EQ(registry.reads, 1);
    EXPECT_EQ(registry.lastCapacity, registry.data.size());
    EXPECT_EQ(registry.valueNames,
              (std::vector<hostcaps::platform::WideString>{HOSTCAPS_W("Counter 009"), HOSTCAPS_W("Counter 009")}));
    EXPECT_FALSE(registry.reservedSeen);
    q.Shutdown();
}

TEST_F(QueryTest, ProcessTimeCounterFailures) {
    // Each case stops one step later than the one before: at the size, at the data, at the
    // object's name, at the counter's name. The expected reads and lookups show how far the call
    // got.
    struct Case {
        const char* what;
        LONG sizeStatus;
        LONG readStatus;
        hostcaps::platform::WideString table;
        int reads;
        std::vector<DWORD> lookups;
    } cases[] = {
        {"size unreadable", kErrorFileNotFound, kErrorSuccess, StandardTable(), 0, {}},
        {"data unreadable", kErrorSuccess, kErrorMoreData, StandardTable(), 1, {}},
        {"object name unknown",
         kErrorSuccess,
         kErrorSuccess,
         Chars(HOSTCAPS_W("231\0Process\0") HOSTCAPS_W("6\0% Processor Time\0\0")),
         1,
         {231}},
        {"counter missing reaches the lookup as -1",
         kErrorSuccess,
         kErrorSuccess,
         Chars(HOSTCAPS_W("230\0Process\0\0")),
         1,
         {230, 0xFFFFFFFFu}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fake() = FakePdh{};
        // The registry fake belongs to the fixture and is not replaced with Fake(), so both
        // statuses, the count of reads and the table are set again on every pass.
        registry.sizeStatus = c.sizeStatus;
        registry.readStatus = c.readStatus;
        registry.reads = 0;
        registry.SetTable(c.table);
        PerfCounterQuery q;
        ASSERT_TRUE(q.Initialize());
        EXPECT_EQ(q.AddProcessTimeCounter(HOSTCAPS_W("x")), -1);
        EXPECT_EQ(registry.reads, c.reads);
        EXPECT_EQ(Fake().lookups, c.lookups);
        EXPECT_TRUE(Fake().addedPaths.empty());
        // A counter that could not be added uses up no id, wherever the attempt stopped.
        EXPECT_EQ(q.nextId, 0);
        q.Shutdown();
    }
}

TEST_F(QueryTest, ReadCountIsTrustedOnlyUpToTheBuffer) {
    // The registry claims more bytes than it was given room for, then an odd
    // count: the walk stays inside what was allocated and read.
    PerfCounterQuery q;
    ASSERT_TRUE(q.Initialize());
    registry.overrideReadCount = true;
    // Far more than was allocated. The count has to be cut down to the buffer's size, after which
    // both names are found and the counter is added as id 0.
    registry.readCount = 0xFFFFFFF0u;
    EXPECT_EQ(q.AddProcessTimeCounter(HOSTCAPS_W("x")), 0);
    // One byte short, which leaves half a character at the end; the names before it are still
    // found.
    registry.readCount = static_cast<DWORD>(registry.data.size() - 1);
    EXPECT_EQ(q.AddProcessTimeCounter(HOSTCAPS_W("x")), 1);
    q.Shutdown();
}

TEST_F(QueryTest, CounterPathThatDoesNotFitIsRefused) {
    PerfCounterQuery q;
    ASSERT_TRUE(q.Initialize());
    // "\Process(" + name + ")\% Processor Time" has 27 characters besides the
    // name; with the zero, 996 characters of name fill the 1024 exactly.
    const hostcaps::platform::WideString fits(996, HOSTCAPS_W('a'));
    const hostcaps::platform::WideString tooLong(997, HOSTCAPS_W('a'));
    // One character too many: 27 + 997 + 1 = 1025. It is tried first, so the 0 returned for the
    // fitting name also shows that the refused one took no id.
    EXPECT_EQ(q.AddProcessTimeCounter(tooLong.c_str()), -1);
    EXPECT_TRUE(Fake().addedPaths.empty());
    EXPECT_EQ(q.AddProcessTimeCounter(fits.c_str()), 0);
    ASSERT_EQ(Fake().addedPaths.size(), 1u);
    EXPECT_EQ(Fake().addedPaths[0].size(), 1023u);

    // A looked-up name too long for the path, and one that fills its whole
    // buffer without a zero.
    Fake().names[230] = hostcaps::platform::WideString(2047, HOSTCAPS_W('P'));
    // 2047 characters and a zero just fit the 2048 given to the lookup, so the lookup succeeds and
    // it is the 1024-character path that has no room.
    EXPECT_EQ(q.AddProcessTimeCounter(HOSTCAPS_W("x")), -1);
    Fake().fillWithoutZero = true;
    // With no zero in the lookup buffer the name has no end, so it must be refused before anything
    // reads it as a string.
    EXPECT_EQ(q.AddProcessTimeCounter(HOSTCAPS_W("x")), -1);
    // Still only the path that fitted: neither of the two refused names reached the library's add
    // function.
    EXPECT_EQ(Fake().addedPaths.size(), 1u);
    q.Shutdown();
}

}  // namespace
}  // namespace hostcaps::testing
