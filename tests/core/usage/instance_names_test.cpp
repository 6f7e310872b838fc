// The instance-name rules and the source that follows a name, over a table
// of processes held in memory: what a system without /proc (or with another
// name limit) gets from the core.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/usage/cpu_usage.h"
#include "core/usage/instance_names.h"
#include "core/usage/named_process.h"

namespace hostcaps::testing {
namespace {

using namespace usage;
using platform::ProcessEntry;

constexpr std::int64_t kSecond = 10000000;  // 100 ns units

class MemoryTable final : public platform::ProcessTable, public platform::ProcessTimes {
public:
    explicit MemoryTable(std::size_t limit) : limit_(limit) {}

    struct Process {
        std::string name;
        std::uint64_t start = 0;
        std::int64_t cpu = 0;  // 100 ns units
        bool peekable = true;
    };
    std::map<int, Process> processes;
    std::int64_t now = 1000 * kSecond;
    int peeks = 0;

    ProcessTable* Table() override { return this; }
    std::unique_ptr<platform::ProcessTimeSource> Open(std::string_view) override { return nullptr; }

    std::size_t NameLimit() const override { return limit_; }
    void Pids(std::vector<int>* pids) override {
        pids->clear();
        for (const auto& p : processes) pids->push_back(p.first);
    }
    bool Read(int pid, ProcessEntry* out) override {
        const auto it = processes.find(pid);
        if (it == processes.end()) return false;
        out->pid = pid;
        out->name = it->second.name;
        out->startTime = it->second.start;
        return true;
    }
    bool PeekName(int pid, char* buffer, std::size_t capacity, std::string_view* name) override {
        ++peeks;
        const auto it = processes.find(pid);
        if (it == processes.end() || !it->second.peekable || it->second.name.size() > capacity) return false;
        std::copy(it->second.name.begin(), it->second.name.end(), buffer);
        *name = std::string_view(buffer, it->second.name.size());
        return true;
    }
    std::unique_ptr<platform::BoundProcess> Bind(const ProcessEntry& entry) override {
        const auto it = processes.find(entry.pid);
        if (it == processes.end() || it->second.start != entry.startTime) return nullptr;
        return std::make_unique<Clock>(*this, entry);
    }
    std::int64_t Now() override { return now; }

private:
    class Clock final : public platform::BoundProcess {
    public:
        Clock(MemoryTable& table, const ProcessEntry& entry)
            : table_(table), pid_(entry.pid), start_(entry.startTime) {}
        bool Read(std::int64_t* time) override {
            const auto it = table_.processes.find(pid_);
            if (it == table_.processes.end() || it->second.start != start_) return false;
            *time = it->second.cpu;
            return true;
        }

    private:
        MemoryTable& table_;
        int pid_;
        std::uint64_t start_;
    };
    std::size_t limit_;
};

int Resolved(MemoryTable& table, std::string_view instance) {
    ProcessEntry e;
    return ResolveInstance(table, instance, &e) ? e.pid : 0;
}

// Without a name limit a long name is only itself, and a suffix after a long
// base is tried as a name of its own.
TEST(InstanceRules, ATableWithoutANameLimit) {
    MemoryTable table(0);
    table.processes[10] = {"averyveryverylongname", 1};
    table.processes[20] = {"averyveryverylongname_10x", 1};
    table.processes[30] = {"svc", 1};
    table.processes[40] = {"svc", 1};
    const struct {
        const char* instance;
        int pid;
    } cases[] = {
        {"averyveryverylongname", 10},
        {"averyveryverylo", 0},
        {"averyveryverylongnameXYZ", 0},
        {"averyveryverylongname_10", 10},
        {"averyveryverylongname_10x", 20},
        {"svc#1", 40},
        {"svc#2", 0},
        {"svc_40", 40},
        {"_30", 30},
        {"_31", 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(Resolved(table, c.instance), c.pid) << c.instance;
    // With Linux's limit of 15 bytes the cut name answers to longer ones.
    MemoryTable cut(15);
    cut.processes[10] = {"averyveryverylo", 1};
    EXPECT_EQ(Resolved(cut, "averyveryverylongname"), 10);
    EXPECT_EQ(Resolved(cut, "averyveryverylongname_11"), 0);
}

// The source follows what the name means at each reading: a rename of a
// lower pid takes the name over (the first reading of the new process has no
// value), "name#1" is nobody once the first of two has gone, and "_<pid>"
// follows its process whatever it is called until it ends.
TEST(InstanceRules, TheSourceFollowsRenamesAtEveryReading) {
    MemoryTable table(15);
    table.processes[50] = {"work", 7, 0};
    table.processes[60] = {"work", 8, 0};
    platform::ScopedProcessTimes scoped(table);
    CPUUsage first("work"), second("work#1"), pid("_60");
    auto step = [&](std::int64_t cpuTenths) {
        table.now += kSecond;
        for (auto& p : table.processes) p.second.cpu += cpuTenths * kSecond / 10;
    };
    EXPECT_EQ(first.GetCPUUsage(), -1.0);
    EXPECT_EQ(second.GetCPUUsage(), -1.0);
    EXPECT_EQ(pid.GetCPUUsage(), -1.0);
    step(5);
    EXPECT_NEAR(first.GetCPUUsage(), 0.5, 1e-6);
    EXPECT_NEAR(second.GetCPUUsage(), 0.5, 1e-6);
    table.processes[40] = {"work", 9, 0};  // a lower pid takes the name
    step(5);
    EXPECT_EQ(first.GetCPUUsage(), -1.0);   // now pid 40, its first reading
    EXPECT_EQ(second.GetCPUUsage(), -1.0);  // now pid 50
    EXPECT_NEAR(pid.GetCPUUsage(), 0.5, 1e-6);
    table.processes.erase(40);
    table.processes[60].name = "other";  // "_60" goes on whatever it is called
    step(5);
    EXPECT_EQ(second.GetCPUUsage(), -1.0);  // "work#1" is nobody now
    EXPECT_NEAR(pid.GetCPUUsage(), 0.5, 1e-6);
    table.processes[60].start = 10;  // another process given pid 60
    step(5);
    EXPECT_EQ(pid.GetCPUUsage(), -1.0);
}

// The package's lookup: a process whose name the cheap look cannot give
// answers to no name, while "_<pid>" still finds it without a name.
TEST(InstanceRules, TheLookUpNeedsAName) {
    MemoryTable table(15);
    table.processes[5] = {"hidden", 3};
    table.processes[6] = {"hidden", 4};
    table.processes[5].peekable = false;
    ProcessEntry e;
    std::string name;
    bool named = true;
    ASSERT_TRUE(LookUpInstance(table, "hidden", &e, &name, &named));
    EXPECT_EQ(e.pid, 6);
    EXPECT_TRUE(named);
    EXPECT_EQ(name, "hidden");
    EXPECT_FALSE(LookUpInstance(table, "hidden#1", &e, &name, &named));
    EXPECT_FALSE(LookUpInstance(table, "hidden_5", &e, &name, &named));
    ASSERT_TRUE(LookUpInstance(table, "_5", &e, &name, &named));
    EXPECT_EQ(e.pid, 5);
    EXPECT_EQ(e.startTime, 3u);
    EXPECT_FALSE(named);
    // The measurement takes the entry's word for it.
    ASSERT_TRUE(ResolveInstance(table, "hidden", &e));
    EXPECT_EQ(e.pid, 5);
}

}  // namespace
}  // namespace hostcaps::testing
