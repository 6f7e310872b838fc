// The hwmon and thermal zone readers over fake class folders laid out as
// sysfs lays them out (class entries linking to device folders, each device's
// subsystem link), with garbage, FIFOs, folders and missing files in
// attributes' places.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "core/thermal/temperatures.h"
#include "platform/linux/fake_files.h"
#include "platform/linux/fifo_trap.h"
#include "platform/linux/sysfs/hwmon.h"

namespace hostcaps {
namespace {

namespace fs = std::filesystem;

// Builds a fake sysfs below the temporary root of files. Paths given to its methods are relative
// to that root, while fifos collects full paths, because the tests hand that list to
// FinishesWithoutAWriter together with the reader they run.
class FakeThermalTree {
public:
    // Writes the attribute (below the root); "<fifo>" makes a FIFO with no
    // writer, "<folder>" a folder.
    void Put(const std::string& path, const std::string& text) {
        const std::string full = root() + "/" + path;
        fs::create_directories(fs::path(full).parent_path());
        if (text == "<fifo>") {
            // mkfifo creates no parent folders, so they must exist by now. A plain blocking open
            // of such a FIFO for reading waits until a writer comes, which is how a careless
            // reader would hang.
            mkfifo(full.c_str(), 0644);
            fifos.push_back(full);
        } else if (text == "<folder>") {
            // On Linux a folder can be opened for reading but read() on it fails, so this
            // exercises a failure after a successful open.
            fs::create_directories(full);
        } else {
            files.Write(path, text);
        }
    }
    // The target is stored as written and the kernel resolves it from the folder that holds the
    // link, not from root(). Hence the runs of "../" in the callers. create_symlink throws if the
    // path exists, so a path can be linked once per tree.
    void Link(const std::string& at, const std::string& target) {
        fs::create_directories(fs::path(root() + "/" + at).parent_path());
        fs::create_symlink(target, root() + "/" + at);
    }
    // A device folder with its subsystem link, and a hwmon entry of the
    // class folder below it.
    std::string Device(const std::string& path, const std::string& subsystem) {
        fs::create_directories(root() + "/devices/" + path);
        // Three steps up fit only a path of two parts: from devices/0/nvme0 they lead to the root,
        // then to class/nvme. For most subsystems here that class folder is never made, so the
        // link dangles and only its last name carries the answer.
        if (!subsystem.empty()) Link("devices/" + path + "/subsystem", "../../../class/" + subsystem);
        return "devices/" + path;
    }
    // Lays out one hwmon device the way the kernel does. For n = 2 below devices/0/nvme0 the real
    // folder is devices/0/nvme0/hwmon/hwmon2, and class/hwmon/hwmon2 is only a link to it.
    void Hwmon(int n, const std::string& device, const std::map<std::string, std::string>& attributes) {
        const std::string name = "hwmon" + std::to_string(n);
        const std::string folder = device.empty() ? "devices/virtual/hwmon/" + name : device + "/hwmon/" + name;
        fs::create_directories(root() + "/" + folder);
        // From devices/0/nvme0/hwmon/hwmon2 three steps up give devices/0, and adding the device's
        // own name gives devices/0/nvme0. The link therefore stays right only while the folder is
        // exactly two levels below the device.
        if (!device.empty()) Link(folder + "/device", "../../../" + fs::path(device).filename().string());
        for (const auto& [key, value] : attributes) Put(folder + "/" + key, value);
        Link("class/hwmon/" + name, "../../" + folder);
    }
    std::string root() const { return files.root(); }
    std::string hwmon() const { return root() + "/class/hwmon"; }
    std::string thermal() const { return root() + "/class/thermal"; }

    hostcaps::testing::FakeFiles files;
    // Full paths of the FIFOs made by Put, in the order they were made.
    std::vector<std::string> fifos;
};

// The machine of the tests: a Ryzen's k10temp, an Intel's coretemp, an NVMe
// drive, a battery, the acpitz zones and their hwmon device, a board chip of
// an old driver, a fan-only chip and devices of garbage and FIFOs.
void MakeMachine(FakeThermalTree& t) {
    // There is no temp2 here, so a reader that counts up and stops at the first missing number
    // would lose temp3.
    t.Hwmon(0, t.Device("0/0000:00:18.3", "pci"),
            {{"name", "k10temp\n"},
             {"temp1_input", "61250\n"},
             {"temp1_label", "Tctl\n"},
             {"temp3_input", "55000\n"},
             {"temp3_label", "Tccd1\n"}});
    // By name temp10 sorts before temp4, so the expected order 1, 4, 10 holds only when channels
    // are sorted by number. The channel temp4 also has a crit_alarm file, which must not be taken
    // for its crit value.
    t.Hwmon(1, t.Device("0/coretemp.0", "platform"),
            {{"name", "coretemp\n"},
             {"temp1_input", "54000\n"},
             {"temp1_label", "Package id 0\n"},
             {"temp1_max", "84000\n"},
             {"temp1_crit", "100000\n"},
             {"temp10_input", "51000\n"},
             {"temp10_label", "Core 8\n"},
             {"temp4_input", "52000\n"},
             {"temp4_label", "Core 3\n"},
             {"temp4_max", "84000\n"},
             {"temp4_crit", "100000\n"},
             {"temp4_crit_alarm", "0\n"}});
    t.Hwmon(2, t.Device("0/nvme0", "nvme"),
            {{"name", "nvme\n"},
             {"temp1_input", "38850\n"},
             {"temp1_label", "Composite\n"},
             {"temp1_max", "81850\n"},
             {"temp1_crit", "84850\n"},
             {"temp1_min", "-273150\n"}});
    const std::string battery = t.Device("0/BAT0", "power_supply");
    // The type file belongs to the power supply, not to the hwmon entry. It is expected back as
    // supplyType, and the sensor's kind is then "battery".
    t.Put(battery + "/type", "Battery\n");
    t.Hwmon(3, battery, {{"name", "BAT0\n"}, {"temp1_input", "29800\n"}});
    const std::string zone = t.Device("virtual/thermal_zone0", "thermal");
    // These two temperatures are the same as those of thermal zones 0 and 1 below. The device is
    // read as a hwmon device, but its channels must not appear a second time in the list of
    // sensors.
    t.Hwmon(4, zone,
            {{"name", "acpitz\n"},
             {"temp1_input", "27800\n"},
             {"temp1_crit", "119000\n"},
             {"temp2_input", "29800\n"},
             {"temp2_crit", "119000\n"}});
    // Attributes in the device folder, as drivers of old kept them.
    const std::string chip = t.Device("0/w83627hf.656", "platform");
    t.Put(chip + "/name", "w83627hf\n");
    t.Put(chip + "/temp1_input", "40000\n");
    // The hwmon folder gets no attributes at all, so the name and the temperature can be found
    // only through its device link.
    t.Hwmon(5, chip, {});
    // A device without any temperature input, which ReadHwmon must leave out. Nine devices are
    // made here and eight are expected.
    t.Hwmon(6, t.Device("0/fan", "platform"), {{"name", "fans\n"}, {"fan1_input", "1200\n"}});
    t.Hwmon(7, t.Device("0/fifo", "platform"),
            {{"name", "<fifo>"},
             {"temp1_input", "<fifo>"},
             {"temp1_label", "<fifo>"},
             {"temp1_max", "<folder>"},
             {"temp1_crit", "<fifo>"}});
    // The number 12 leaves a gap after 7 and sorts before 2 as text, so finding this device last
    // shows that devices are ordered by number. The names tempx_input and temp_input have no
    // channel number and must make no channel.
    t.Hwmon(12, t.Device("0/junk", "platform"),
            {{"name", "junk\n"},
             {"temp1_input", "12abc\n"},
             {"temp2_input", "9999999999999999\n"},
             {"temp3_input", "\n"},
             {"temp4_input", "-5000\n"},
             {"tempx_input", "1\n"},
             {"temp_input", "1\n"}});
    // The zones.
    for (const auto& [n, temp] : {std::pair{0, "27800\n"}, std::pair{1, "29800\n"}}) {
        const std::string z = "class/thermal/thermal_zone" + std::to_string(n);
        t.Put(z + "/type", "acpitz\n");
        t.Put(z + "/temp", temp);
        t.Put(z + "/trip_point_0_type", "critical\n");
        t.Put(z + "/trip_point_0_temp", "119000\n");
    }
    t.Put("class/thermal/thermal_zone2/type", "x86_pkg_temp\n");
    t.Put("class/thermal/thermal_zone2/temp", "55000\n");
    t.Put("class/thermal/thermal_zone2/trip_point_0_type", "passive\n");
    t.Put("class/thermal/thermal_zone2/trip_point_0_temp", "0\n");
    // The type of this trip point cannot be read, so the point is dropped although its temperature
    // is valid.
    t.Put("class/thermal/thermal_zone2/trip_point_1_type", "<fifo>");
    t.Put("class/thermal/thermal_zone2/trip_point_1_temp", "90000\n");
    t.Put("class/thermal/thermal_zone3/type", "<fifo>");
    t.Put("class/thermal/thermal_zone3/temp", "<fifo>");
    // A neighbour of the zones in the same class folder that must not be counted as a zone.
    t.Put("class/thermal/cooling_device0/type", "Processor\n");
}

// Reads the whole machine and checks the raw readings before any are merged or classified. The
// index into d is a position in the result, not the hwmon number: the fans at 6 are missing, so
// d[6] is hwmon7 and d[7] is hwmon12.
TEST(Hwmon, DevicesChannelsAndTheirDevices) {
    FakeThermalTree t;
    MakeMachine(t);
    std::vector<platform::HwmonReading> d;
    EXPECT_TRUE(hostcaps::testing::FinishesWithoutAWriter([&] { d = platform::ReadHwmon(t.hwmon()); }, t.fifos));
    ASSERT_EQ(d.size(), 8u);  // all but the fans
    EXPECT_EQ(d[0].name, "k10temp");
    EXPECT_EQ(d[0].subsystem, "pci");
    EXPECT_EQ(d[0].deviceName, "0000:00:18.3");
    ASSERT_EQ(d[0].channels.size(), 2u);
    EXPECT_EQ(d[0].channels[1].index, 3);
    EXPECT_EQ(d[0].channels[1].label, "Tccd1");
    EXPECT_EQ(d[0].channels[1].inputMilli, 55000);
    ASSERT_EQ(d[1].channels.size(), 3u);  // by number: 1, 4, 10
    EXPECT_EQ(d[1].channels[1].index, 4);
    EXPECT_EQ(d[1].channels[1].label, "Core 3");
    EXPECT_EQ(d[1].channels[1].maxMilli, 84000);
    EXPECT_EQ(d[1].channels[1].critMilli, 100000);
    EXPECT_EQ(d[1].channels[2].index, 10);
    EXPECT_EQ(d[3].subsystem, "power_supply");
    EXPECT_EQ(d[3].supplyType, "Battery");
    EXPECT_EQ(d[4].subsystem, "thermal");
    EXPECT_EQ(d[5].name, "w83627hf");
    ASSERT_EQ(d[5].channels.size(), 1u);
    EXPECT_EQ(d[5].channels[0].inputMilli, 40000);
    // FIFOs and a folder: no values.
    EXPECT_EQ(d[6].name, "");
    // The channel exists because its temp1_input entry exists, even though nothing can be read
    // from it.
    ASSERT_EQ(d[6].channels.size(), 1u);
    EXPECT_EQ(d[6].channels[0].label, std::nullopt);
    EXPECT_EQ(d[6].channels[0].inputMilli, std::nullopt);
    EXPECT_EQ(d[6].channels[0].maxMilli, std::nullopt);
    EXPECT_EQ(d[6].channels[0].critMilli, std::nullopt);
    // Garbage.
    EXPECT_EQ(d[7].number, 12);
    ASSERT_EQ(d[7].channels.size(), 4u);
    EXPECT_EQ(d[7].channels[0].inputMilli, std::nullopt);
    EXPECT_EQ(d[7].channels[1].inputMilli, std::nullopt);  // past 12 digits
    EXPECT_EQ(d[7].channels[2].inputMilli, std::nullopt);
    EXPECT_EQ(d[7].channels[3].inputMilli, -5000);
}

// Zones come back in order of their number. An unreadable type gives an empty string and an
// unreadable temperature gives no value, but the zone itself stays in the list.
TEST(Hwmon, ThermalZonesWithTheirTripPoints) {
    FakeThermalTree t;
    MakeMachine(t);
    std::vector<platform::ThermalZoneReading> z;
    EXPECT_TRUE(
        hostcaps::testing::FinishesWithoutAWriter([&] { z = platform::ReadThermalZones(t.thermal()); }, t.fifos));
    ASSERT_EQ(z.size(), 4u);
    EXPECT_EQ(z[0].type, "acpitz");
    EXPECT_EQ(z[1].tempMilli, 29800);
    ASSERT_EQ(z[1].trips.size(), 1u);
    EXPECT_EQ(z[1].trips[0].type, "critical");
    EXPECT_EQ(z[1].trips[0].milli, 119000);
    ASSERT_EQ(z[2].trips.size(), 1u);  // the FIFO's trip point is left out
    EXPECT_EQ(z[3].type, "");
    EXPECT_EQ(z[3].tempMilli, std::nullopt);
}

TEST(Hwmon, TheMachinesSensorsEachOnceWithTheirKinds) {
    FakeThermalTree t;
    MakeMachine(t);
    platform::ThermalReading r;
    r.hwmon = platform::ReadHwmon(t.hwmon());
    r.zones = platform::ReadThermalZones(t.thermal());
    std::vector<std::tuple<std::string, std::string, std::optional<double>, std::string>> got;
    for (const thermal::Sensor& s : thermal::SensorsFromReading(r))
        got.emplace_back(s.name, s.label.value_or("-"), s.celsius, s.kind);
    // Sensors of hwmon devices come first, then the zones. A device or zone whose name cannot be
    // read goes by its folder's name, as hwmon7 and thermal_zone3 do. The acpitz readings are here
    // once, from the zones, and channels without a value are kept.
    const decltype(got) expected = {
        {"k10temp", "Tctl", 61.25, "cpu"},
        {"k10temp", "Tccd1", 55.0, "cpu"},
        {"coretemp", "Package id 0", 54.0, "cpu"},
        {"coretemp", "Core 3", 52.0, "cpu"},
        {"coretemp", "Core 8", 51.0, "cpu"},
        {"nvme", "Composite", 38.85, "nvme"},
        {"BAT0", "-", 29.8, "battery"},
        {"w83627hf", "-", 40.0, "board"},
        {"hwmon7", "-", std::nullopt, "other"},
        {"junk", "-", std::nullopt, "other"},
        {"junk", "-", std::nullopt, "other"},
        {"junk", "-", std::nullopt, "other"},
        {"junk", "-", -5.0, "other"},
        {"acpitz", "-", 27.8, "board"},
        {"acpitz", "-", 29.8, "board"},
        {"x86_pkg_temp", "-", 55.0, "cpu"},
        {"thermal_zone3", "-", std::nullopt, "other"},
    };
    // Tuples compare exactly, so the Celsius values must be the doubles nearest to the decimals,
    // which dividing by 1000 gives: 38850 / 1000 equals the literal 38.85.
    EXPECT_EQ(got, expected);
}

// A missing class folder means an empty result, not an exception.
TEST(Hwmon, NoFoldersNoSensors) {
    EXPECT_TRUE(platform::ReadHwmon("/nonexistent/hostcaps/hwmon").empty());
    EXPECT_TRUE(platform::ReadThermalZones("/nonexistent/hostcaps/thermal").empty());
}

TEST(Hwmon, MillidegreeParser) {
    EXPECT_EQ(platform::ParseMillidegrees("61250"), 61250);
    EXPECT_EQ(platform::ParseMillidegrees("-273150"), -273150);
    // Twelve digits are the longest number accepted, and the value is past the range of 32 bits.
    EXPECT_EQ(platform::ParseMillidegrees("999999999999"), 999999999999.0);
    // The whole text must be an optional minus and one to twelve digits. A strtol-like parser
    // would take " 5", "+5" and the front of "5x" and "1.5".
    for (const char* bad : {"", "-", "1.5", "+5", " 5", "5x", "0x10", "1234567890123", "--1"})
        EXPECT_EQ(platform::ParseMillidegrees(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace hostcaps
