#include "platform/standin/pdh.h"

#include "platform/deadline.h"
#include "platform/loader.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <mutex>
#include <new>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/wide.h"

namespace hostcaps::platform::pdh {

namespace {

// Longest counter path accepted, in characters with the terminating zero.
constexpr std::size_t kMaxCounterPath = 2048;

// Pairs of index and name, then the closing empty string. Literals are split
// after each "\0" so that no digit is read as part of the escape.
constexpr WCHAR kNameTable[] =
    u"6\0"
    u"% Processor Time\0"
    u"230\0"
    u"Process\0";

struct NameEntry {
    DWORD index;
    std::u16string_view name;
};
constexpr NameEntry kNames[] = {
    {kProcessorTimeIndex, u"% Processor Time"},
    {kProcessIndex, u"Process"},
};

std::mutex& ConfigLock() {
    static std::mutex m;
    return m;
}
ProviderConfig& Config() {
    static ProviderConfig config;
    return config;
}

struct Query;

// One "% Processor Time" counter of one process instance. The samples are
// kept in the raw form handed out by PdhGetRawCounterValue: FirstValue the
// processor time, SecondValue the time of the reading (both 100 ns), and
// MultiCount the binding the reading belongs to (1 for the first process
// bound, counting up with each process that follows it under the name), so
// that readings of a process and of its successor are never paired.
struct Counter {
    Query* query = nullptr;
    DWORD_PTR userData = 0;
    std::u16string instance;
    std::unique_ptr<CounterProcess> process;
    DWORD binding = 0;
    // While no process is bound: the monotonic time (100 ns) before which
    // the name is not looked up again.
    std::int64_t nextLookup = 0;
    PDH_RAW_COUNTER previous{};
    PDH_RAW_COUNTER current{};
};

struct Query {
    DWORD_PTR userData = 0;
    ProviderConfig config;
    std::vector<Counter*> counters;
};

// Every handle handed out and not yet closed: calls with anything else are
// refused instead of followed.
struct Handles {
    std::mutex lock;
    std::unordered_set<const void*> queries;
    std::unordered_set<const void*> counters;
};
Handles& Live() {
    static Handles h;
    return h;
}

Query* AsQuery(PDH_HQUERY h) { return Live().queries.count(h) ? static_cast<Query*>(h) : nullptr; }
Counter* AsCounter(PDH_HCOUNTER h) { return Live().counters.count(h) ? static_cast<Counter*>(h) : nullptr; }

using Ticks100ns = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;

// The same steady clock that bounds the display queries (platform/deadline.h).
std::int64_t MonotonicNow(const ProviderConfig& config) {
    if (config.monotonicNow) return config.monotonicNow();
    return MonotonicNanoseconds() / 100;
}

FILETIME FileTimeNow() {
    // 100 ns intervals since 1601-01-01, as Windows stamps its samples (the
    // system clock counts from 1970-01-01).
    const std::int64_t since1970 =
        std::chrono::duration_cast<Ticks100ns>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::uint64_t t = static_cast<std::uint64_t>(since1970) + 11644473600ULL * 10000000ULL;
    return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

// The percentage of processor time between two readings, or false when they
// cannot be paired.
bool Rate(const PDH_RAW_COUNTER& a, const PDH_RAW_COUNTER& b, double* out) {
    if (a.CStatus != kPdhCstatusValidData || b.CStatus != kPdhCstatusValidData) return false;
    if (a.MultiCount != b.MultiCount) return false;
    if (b.SecondValue <= a.SecondValue || b.FirstValue < a.FirstValue) return false;
    *out =
        100.0 * static_cast<double>(b.FirstValue - a.FirstValue) / static_cast<double>(b.SecondValue - a.SecondValue);
    return true;
}

bool ValidFormat(DWORD format) {
    const DWORD kinds = format & (kPdhFmtLong | kPdhFmtDouble | kPdhFmtLarge);
    return kinds == kPdhFmtLong || kinds == kPdhFmtDouble || kinds == kPdhFmtLarge;
}

void Format(double percent, DWORD format, PDH_FMT_COUNTERVALUE* out) {
    if (!(format & kPdhFmtNocap100) && percent > 100.0) percent = 100.0;
    if (format & kPdhFmt1000) percent *= 1000.0;
    out->CStatus = kPdhCstatusValidData;
    if (format & kPdhFmtDouble) {
        out->doubleValue = percent;
    } else if (format & kPdhFmtLarge) {
        out->largeValue = std::llround(percent);
    } else {
        const long long v = std::llround(percent);
        out->longValue = static_cast<LONG>(v > INT32_MAX ? INT32_MAX : v);
    }
}

// Binds the process that answers to the counter's instance name now. A name
// that nobody has is looked up again no sooner than kAbsentLookupInterval
// later: the lookup reads every process's stat file.
bool Bind(Counter& c, std::int64_t now) {
    if (now < c.nextLookup) return false;
    if (c.process->Bind(c.instance)) {
        ++c.binding;
        return true;
    }
    c.nextLookup = now + kAbsentLookupInterval;
    return false;
}

// One reading of a counter: the process its instance name stands for now.
// The bound process is read while the name still stands for it (the name
// is looked up at each reading); when it does not, or no process is bound
// (it has exited, or no process had the name yet), the process that now
// answers to the name is bound. The name is looked up at once when the
// bound process is found gone, and at most once per kAbsentLookupInterval
// after that.
void Sample(Counter& c, const ProviderConfig& config) {
    c.previous = c.current;
    const std::int64_t now = MonotonicNow(config);
    std::int64_t cpu = 0;
    CounterProcess& process = *c.process;
    bool ok = process.IsOpen() && process.StandsFor(c.instance) && process.Read(&cpu);
    if (!ok) {
        if (process.IsOpen()) {
            process.Close();
            c.nextLookup = now;
        }
        ok = Bind(c, now) && process.Read(&cpu);
    }
    PDH_RAW_COUNTER& r = c.current;
    r.CStatus = ok ? kPdhCstatusValidData : kPdhCstatusNoInstance;
    r.TimeStamp = FileTimeNow();
    r.FirstValue = ok ? cpu : 0;
    r.SecondValue = MonotonicNow(config);  // beside the processor-time reading
    r.MultiCount = c.binding;
}

void FreeCounter(Counter* c) {
    Live().counters.erase(c);
    delete c;
}

}  // namespace

ProviderConfig CurrentConfig() {
    std::lock_guard<std::mutex> guard(ConfigLock());
    return Config();
}

ScopedProviderConfig::ScopedProviderConfig(ProviderConfig config) {
    std::lock_guard<std::mutex> guard(ConfigLock());
    previous_ = Config();
    Config() = std::move(config);
}

ScopedProviderConfig::~ScopedProviderConfig() {
    std::lock_guard<std::mutex> guard(ConfigLock());
    Config() = std::move(previous_);
}

const WCHAR* EnglishNameTable(DWORD* byteCount) {
    if (byteCount) *byteCount = static_cast<DWORD>(sizeof kNameTable);
    return kNameTable;
}

PDH_STATUS PdhOpenQuery(const WCHAR* dataSource, DWORD_PTR userData, PDH_HQUERY* query) {
    if (!query) return PdhResult(kPdhInvalidArgument);
    // Live data only: there are no log files to read.
    if (dataSource && dataSource[0] != 0) return PdhResult(kPdhInvalidArgument);
    auto* q = new (std::nothrow) Query;
    if (!q) return PdhResult(kPdhMemoryAllocationFailure);
    q->userData = userData;
    q->config = CurrentConfig();
    std::lock_guard<std::mutex> guard(Live().lock);
    try {
        Live().queries.insert(q);
    } catch (const std::bad_alloc&) {
        delete q;
        return PdhResult(kPdhMemoryAllocationFailure);
    }
    *query = q;
    return kErrorSuccess;
}

PDH_STATUS PdhCloseQuery(PDH_HQUERY query) {
    std::lock_guard<std::mutex> guard(Live().lock);
    Query* q = AsQuery(query);
    if (!q) return PdhResult(kPdhInvalidHandle);
    for (Counter* c : q->counters) FreeCounter(c);
    Live().queries.erase(q);
    delete q;
    return kErrorSuccess;
}

PDH_STATUS PdhAddCounterW(PDH_HQUERY query, const WCHAR* fullCounterPath, DWORD_PTR userData, PDH_HCOUNTER* counter) {
    if (!fullCounterPath || !counter) return PdhResult(kPdhInvalidArgument);
    const std::size_t length = WideLength(fullCounterPath, kMaxCounterPath);
    if (length >= kMaxCounterPath) return PdhResult(kPdhCstatusBadCountername);
    const std::u16string_view path(fullCounterPath, length);

    // \object(instance)\counter on the local machine. The counter name is
    // behind the last backslash and the instance between the first "(" and
    // the ")" before it, so an instance name may hold any character.
    if (path.size() < 2 || path[0] != u'\\') return PdhResult(kPdhCstatusBadCountername);
    if (path[1] == u'\\') return PdhResult(kPdhCstatusNoMachine);
    const std::size_t lastSep = path.rfind(u'\\');
    if (lastSep == 0 || lastSep + 1 == path.size()) return PdhResult(kPdhCstatusBadCountername);
    const std::u16string_view counterName = path.substr(lastSep + 1);
    std::u16string_view objectPart = path.substr(1, lastSep - 1);
    std::u16string_view instance;
    bool hasInstance = false;
    const std::size_t paren = objectPart.find(u'(');
    if (paren != std::u16string_view::npos) {
        if (objectPart.back() != u')') return PdhResult(kPdhCstatusBadCountername);
        instance = objectPart.substr(paren + 1, objectPart.size() - paren - 2);
        objectPart = objectPart.substr(0, paren);
        hasInstance = true;
    }
    if (!WideEqualsIgnoreAsciiCase(objectPart, u"Process")) return PdhResult(kPdhCstatusNoObject);
    if (!WideEqualsIgnoreAsciiCase(counterName, u"% Processor Time")) return PdhResult(kPdhCstatusNoCounter);
    if (!hasInstance || instance.empty()) return PdhResult(kPdhCstatusNoInstance);

    ProviderConfig config;
    {
        std::lock_guard<std::mutex> guard(Live().lock);
        Query* q = AsQuery(query);
        if (!q) return PdhResult(kPdhInvalidHandle);
        config = q->config;
    }

    auto* c = new (std::nothrow) Counter;
    if (!c) return PdhResult(kPdhMemoryAllocationFailure);
    try {
        c->instance.assign(instance);
        c->process = NewCounterProcess(config);
        if (!c->process) throw std::bad_alloc();
        // As PDH does, a counter is added for an instance that does not
        // exist (yet): each collection reports it missing until a process
        // of that name appears (see Sample).
        Bind(*c, MonotonicNow(config));
        c->userData = userData;
        c->current.CStatus = kPdhCstatusInvalidData;  // nothing collected yet
        c->previous.CStatus = kPdhCstatusInvalidData;

        std::lock_guard<std::mutex> guard(Live().lock);
        Query* q = AsQuery(query);  // may have been closed meanwhile
        if (!q) {
            delete c;
            return PdhResult(kPdhInvalidHandle);
        }
        q->counters.reserve(q->counters.size() + 1);
        Live().counters.insert(c);
        q->counters.push_back(c);
        c->query = q;
    } catch (const std::bad_alloc&) {
        std::lock_guard<std::mutex> guard(Live().lock);
        Live().counters.erase(c);
        delete c;
        return PdhResult(kPdhMemoryAllocationFailure);
    }
    *counter = c;
    return kErrorSuccess;
}

PDH_STATUS PdhRemoveCounter(PDH_HCOUNTER counter) {
    std::lock_guard<std::mutex> guard(Live().lock);
    Counter* c = AsCounter(counter);
    if (!c) return PdhResult(kPdhInvalidHandle);
    std::vector<Counter*>& list = c->query->counters;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (*it == c) {
            list.erase(it);
            break;
        }
    }
    FreeCounter(c);
    return kErrorSuccess;
}

PDH_STATUS PdhCollectQueryData(PDH_HQUERY query) {
    std::lock_guard<std::mutex> guard(Live().lock);
    Query* q = AsQuery(query);
    if (!q) return PdhResult(kPdhInvalidHandle);
    if (q->counters.empty()) return PdhResult(kPdhNoData);
    for (Counter* c : q->counters) Sample(*c, q->config);
    return kErrorSuccess;
}

PDH_STATUS PdhGetFormattedCounterValue(PDH_HCOUNTER counter, DWORD format, DWORD* type, PDH_FMT_COUNTERVALUE* value) {
    if (!value || !ValidFormat(format)) return PdhResult(kPdhInvalidArgument);
    std::lock_guard<std::mutex> guard(Live().lock);
    Counter* c = AsCounter(counter);
    if (!c) return PdhResult(kPdhInvalidHandle);
    if (type) *type = kPerf100NsecTimer;
    double percent = 0.0;
    if (!Rate(c->previous, c->current, &percent)) {
        value->CStatus = c->current.CStatus != kPdhCstatusValidData ? c->current.CStatus : kPdhCstatusInvalidData;
        value->largeValue = 0;
        return PdhResult(kPdhInvalidData);
    }
    Format(percent, format, value);
    return kErrorSuccess;
}

PDH_STATUS PdhGetRawCounterValue(PDH_HCOUNTER counter, DWORD* type, PDH_RAW_COUNTER* value) {
    if (!value) return PdhResult(kPdhInvalidArgument);
    std::lock_guard<std::mutex> guard(Live().lock);
    Counter* c = AsCounter(counter);
    if (!c) return PdhResult(kPdhInvalidHandle);
    if (type) *type = kPerf100NsecTimer;
    *value = c->current;
    return kErrorSuccess;
}

PDH_STATUS PdhComputeCounterStatistics(PDH_HCOUNTER counter, DWORD format, DWORD firstEntry, DWORD numEntries,
                                       PDH_RAW_COUNTER* rawValueArray, PDH_STATISTICS* data) {
    if (!rawValueArray || !data || !ValidFormat(format) || numEntries == 0 || firstEntry >= numEntries)
        return PdhResult(kPdhInvalidArgument);
    {
        std::lock_guard<std::mutex> guard(Live().lock);
        if (!AsCounter(counter)) return PdhResult(kPdhInvalidHandle);
    }
    // Entry k counts from the oldest one, wrapping at the end of the array.
    const auto entry = [&](DWORD k) -> const PDH_RAW_COUNTER& { return rawValueArray[(firstEntry + k) % numEntries]; };
    // Only the trailing run of entries of the process that the latest entry
    // belongs to (MultiCount is the binding, see Counter): a ring that still
    // holds readings of a predecessor under the same name must not mix them
    // into the statistics of the process measured now. A latest entry of no
    // process (the instance was missing) gives no statistics.
    const PDH_RAW_COUNTER& latest = entry(numEntries - 1);
    if (latest.CStatus != kPdhCstatusValidData) return PdhResult(kPdhInvalidData);
    DWORD start = numEntries - 1;
    while (start > 0 && entry(start - 1).MultiCount == latest.MultiCount) --start;
    // The rate between each pair of consecutive entries of that run.
    double lo = 0.0, hi = 0.0, sum = 0.0;
    DWORD used = 0;
    for (DWORD i = start; i + 1 < numEntries; ++i) {
        const PDH_RAW_COUNTER& a = entry(i);
        const PDH_RAW_COUNTER& b = entry(i + 1);
        double v = 0.0;
        if (!Rate(a, b, &v)) continue;
        if (!(format & kPdhFmtNocap100) && v > 100.0) v = 100.0;
        if (used == 0 || v < lo) lo = v;
        if (used == 0 || v > hi) hi = v;
        sum += v;
        ++used;
    }
    if (used == 0) return PdhResult(kPdhInvalidData);
    data->dwFormat = format;
    data->count = used;
    Format(lo, format, &data->min);
    Format(hi, format, &data->max);
    Format(sum / used, format, &data->mean);
    return kErrorSuccess;
}

PDH_STATUS PdhLookupPerfNameByIndexW(const WCHAR* machineName, DWORD nameIndex, WCHAR* nameBuffer,
                                     DWORD* nameBufferSize) {
    if (!nameBufferSize) return PdhResult(kPdhInvalidArgument);
    if (machineName && machineName[0] != 0) return PdhResult(kPdhCstatusNoMachine);
    for (const NameEntry& e : kNames) {
        if (e.index != nameIndex) continue;
        const DWORD needed = static_cast<DWORD>(e.name.size() + 1);
        if (!nameBuffer || *nameBufferSize < needed) {
            *nameBufferSize = needed;
            return PdhResult(kPdhMoreData);
        }
        e.name.copy(nameBuffer, e.name.size());
        nameBuffer[e.name.size()] = 0;
        *nameBufferSize = needed;
        return kErrorSuccess;
    }
    return PdhResult(kPdhInvalidArgument);
}

int BoundPid(PDH_HCOUNTER counter) {
    std::lock_guard<std::mutex> guard(Live().lock);
    Counter* c = AsCounter(counter);
    return c && c->process->IsOpen() ? c->process->Pid() : 0;
}

const BuiltinExport* Exports() {
#define HOSTCAPS_PDH_PROVIDER_EXPORT(Export, ...) \
    {#Export, reinterpret_cast<FARPROC>(static_cast<Export##Fn>(&Export))},
    static const BuiltinExport table[] = {
        HOSTCAPS_PDH_FUNCTIONS(HOSTCAPS_PDH_PROVIDER_EXPORT)
#undef HOSTCAPS_PDH_PROVIDER_EXPORT
            {nullptr, nullptr},
    };
    return table;
}

}  // namespace hostcaps::platform::pdh
