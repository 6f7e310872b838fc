// Process instance names (the core's rules) over the table of a fake /proc
// tree, from the table of cases the package's tests share.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/usage/instance_names.h"
#include "platform/linux/fake_proc.h"
#include "platform/linux/proc/proc_time_source.h"
#include "support/json_reader.h"

namespace hostcaps::testing {
namespace {

using namespace platform;
namespace proc = platform::proc;

// The instance resolved over the table of the tree at root.
bool ResolveInstance(const std::string& root, std::string_view instance, ProcessEntry* out) {
    proc::ProcProcessTimes times(root, false);
    return usage::ResolveInstance(*times.Table(), instance, out);
}

// The cases of tests/data/instance_names.json, which the package's tests
// read too: the same names resolve to the same processes in both.
TEST(InstanceNames, ResolveOverAFakeTree) {
    const JsonValue table = ReadJsonFile(HOSTCAPS_TEST_DATA_DIR "/instance_names.json");
    FakeProcTree tree;
    for (const JsonValue& p : table["processes"].items) {
        const std::string state = p.items.size() > 2 ? p.items[2].text : "S";
        tree.Write(static_cast<int>(p.items[0].number), ProcessNameBytes(p.items[1].text), state[0]);
    }
    const auto& cases = table["cases"].items;
    ASSERT_GE(cases.size(), 50u);
    for (const JsonValue& c : cases) {
        // As the process-time seam takes a name: UTF-8, a lone surrogate as
        // its three bytes (as the reader keeps it).
        const std::string& instance = c.items[0].text;
        const int pid = c.items[1].IsNull() ? 0 : static_cast<int>(c.items[1].number);
        SCOPED_TRACE(ProcessNameBytes(instance));
        ProcessEntry e;
        const bool found = ResolveInstance(tree.Root(), instance, &e);
        EXPECT_EQ(found, pid != 0);
        if (found) {
            EXPECT_EQ(e.pid, pid);
        }
    }
}

// The comm file tells which processes to look at, the stat file decides:
// a process renamed between the two reads is what its stat file says, and a
// comm file that cannot be read (or holds no newline-ended name) leaves the
// stat file to say.
TEST(InstanceNames, TheStatFileDecidesWhatTheCommFileSuggests) {
    FakeProcTree tree;
    tree.Write(10, "old");
    tree.WriteComm(10, "new\n");  // renamed after its stat file was read
    tree.Write(20, "new");
    tree.Write(30, "new");
    tree.WriteComm(30, std::string(200, 'x'));  // no newline in the room
    tree.Write(40, "zombie", 'Z');
    ProcessEntry e;
    ASSERT_TRUE(ResolveInstance(tree.Root(), "new", &e));
    EXPECT_EQ(e.pid, 20);
    ASSERT_TRUE(ResolveInstance(tree.Root(), "new#1", &e));
    EXPECT_EQ(e.pid, 30);
    EXPECT_FALSE(ResolveInstance(tree.Root(), "old", &e));  // its comm file says otherwise
    EXPECT_FALSE(ResolveInstance(tree.Root(), "zombie", &e));
    std::filesystem::remove(tree.Root() + "/30/comm");
    ASSERT_TRUE(ResolveInstance(tree.Root(), "new#1", &e));
    EXPECT_EQ(e.pid, 30);
}

}  // namespace
}  // namespace hostcaps::testing
