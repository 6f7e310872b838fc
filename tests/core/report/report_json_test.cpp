// The native report's JSON against what Python's json.dumps writes for the
// same values (the expectations were printed by Python 3.11).
#include "core/report/report_json.h"

#include "core/report/fields.h"
#include "core/report/report.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace hostcaps::report {
namespace {

// The text is the shortest that reads back as the same double. Whole numbers keep a ".0", and the
// sign of -0.0 survives. The rows for 0.0001 and 1e-05, and for 123456789012345.6 and 1e16, stand
// on either side of the points where the form changes to an exponent.
TEST(ReportJson, NumbersAsPythonReprWritesThem) {
    const struct {
        double value;
        const char* python;
    } cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {0.5699999928474426, "0.5699999928474426"},  // 0.57 in single precision
        {0.009999999776482582, "0.009999999776482582"},
        {0.1, "0.1"},
        {1e-05, "1e-05"},
        {0.0001, "0.0001"},
        {123456789012345.6, "123456789012345.6"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {-2.5, "-2.5"},
        {3.4028234663852886e+38, "3.4028234663852886e+38"},
        {1.401298464324817e-45, "1.401298464324817e-45"},
        {100.0, "100.0"},
        {1234567.0, "1234567.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(PythonFloat(c.value), c.python) << c.python;
}

// Here the digits need only tell one float from its neighbours. 0.1f is therefore "0.1", although
// widened to double it would print as 0.10000000149011612, and the smallest float needs one digit,
// "1e-45".
TEST(ReportJson, SinglesAsTheirShortestText) {
    const struct {
        float value;
        const char* python;
    } cases[] = {
        {0.0f, "0.0"},
        {1.0f, "1.0"},
        {0.1f, "0.1"},
        {0.57f, "0.57"},
        {0.01f, "0.01"},
        {1e-05f, "1e-05"},
        {3.4028234663852886e+38f, "3.4028235e+38"},
        {1.401298464324817e-45f, "1e-45"},
        {16777216.0f, "16777216.0"},
        {-2.5f, "-2.5"},
    };
    for (const auto& c : cases) EXPECT_EQ(PythonSingle(c.value), c.python) << c.python;
}

// Output is plain ASCII. A character above U+FFFF becomes two escapes: U+1F600 less 0x10000 is
// 0xF600, whose upper and lower ten bits give d83d and de00. A byte that is not UTF-8 becomes a
// backslash, an x and two digits, and JSON then doubles that backslash. The literal with ff is
// split in two because the c after it would be read as another hex digit.
TEST(ReportJson, TextAsJsonDumpsEscapesIt) {
    const struct {
        std::string utf8;
        const char* json;
    } cases[] = {
        {"AMD EPYC", "\"AMD EPYC\""},
        {"caf\xc3\xa9", "\"caf\\u00e9\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"tab\tnl\n", "\"tab\\tnl\\n\""},
        {"\xf0\x9f\x98\x80", "\"\\ud83d\\ude00\""},
        {std::string("\x01", 1), "\"\\u0001\""},
        // Not UTF-8: shown as \xNN, as the package's decoding shows it.
        {"ab\xff"
         "c\xc3",
         "\"ab\\\\xffc\\\\xc3\""},
        {"\xed\xa0\x80", "\"\\\\xed\\\\xa0\\\\x80\""},  // an encoded surrogate
        {"\xc0\xaf", "\"\\\\xc0\\\\xaf\""},             // an overlong form
    };
    for (const auto& c : cases) EXPECT_EQ(JsonString(c.utf8), c.json) << c.json;
}

TEST(ReportJson, ClassicRecordsInTableOrderWithMissingOnesAsNull) {
    CPUState cpu{};
    std::strcpy(cpu.name, "Test CPU");
    cpu.clock = 1000;
    cpu.bCapability = 1;
    cpu.bSSE2_Supported = 1;
    RenderCap display{};
    display.vramSize = -1;  // 4 GiB or more: shown unsigned, as the package shows it
    display.screenWidth = 1024;
    display.screenHeight = 768;
    display.colorDepth = 32;
    // `power` is left unset on purpose: its key must still appear between the other two records,
    // holding null.
    ReportParts parts;
    parts.cpu = cpu;
    parts.display = display;
    const Fact report = ReportFact(parts);
    EXPECT_EQ(JsonText(*report.Find("classic")),
              "{\"CPUState\": {\"name\": \"Test CPU\", \"clock\": 1000, \"bCapability\": 1, \"bMMX_Supported\": 0, "
              "\"bSSE_Supported\": 0, \"bSSE2_Supported\": 1, \"bPNI_Supported\": 0, \"bSSEMMXExt_Supported\": 0, "
              "\"b3DNow_Supported\": 0, \"bExt3DNow_Supported\": 0, \"bHT_Supported\": 0, \"bDAZ_Supported\": 0, "
              "\"bRDTSC_Supported\": 0, \"bCMOV_Supported\": 0}, \"PowerState\": null, \"RenderCap\": {\"vramSize\": "
              "4294967295, \"totalMemory\": 0, \"freeMemory\": 0, \"screenWidth\": 1024, \"screenHeight\": 768, "
              "\"colorDepth\": 32}}");
    EXPECT_TRUE(report.Find("processor")->IsNull());      // no Processor read
    EXPECT_TRUE(report.Find("display_error")->IsNull());  // there is a display mode
    PowerState power{};
    power.useAC = 0;
    // The single-precision form is used for this field. Widened to double first, the same value
    // would be written as 0.5699999928474426.
    power.BatteryLifePercent = 0.57f;
    power.BatteryLifeTime = 10800;
    power.BatteryFullLifeTime = -1;
    // Fresh parts, so that a record given alone is checked without the CPU and display records.
    // Only a piece of the text is looked for, because the rest of the document does not matter
    // here.
    ReportParts withPower;
    withPower.power = power;
    EXPECT_NE(JsonText(ReportFact(withPower))
                  .find("\"PowerState\": {\"useAC\": 0, \"BatteryLifePercent\": 0.57, \"BatteryLifeTime\": "
                        "10800, \"BatteryFullLifeTime\": -1}"),
              std::string::npos);
}

TEST(ReportJson, DisplaysWithTheirFieldsAndNullForWhatIsUnknown) {
    platform::MonitorList displays;
    EXPECT_EQ(JsonText(FactOf(displays.monitors)), "[]");
    platform::MonitorInfo monitor;
    monitor.name = "DP-1";
    monitor.primary = true;
    // A position may be negative and keeps its sign, unlike the video memory size in the classic
    // record. The height in millimetres and y are not set, which gives a null and a 0 in the
    // expected text: one is optional, the other has a default.
    monitor.x = -1920;
    monitor.width = 1920;
    monitor.height = 1080;
    monitor.refreshHz = 59.94;
    monitor.bitsPerPixel = 32;
    monitor.widthMm = 597;
    monitor.scale = 1.25;
    monitor.rotation = 90;
    // Only the name and size are set, so this monitor shows the defaults: not primary, at 0,0,
    // scale 1.0, rotation 0, and null for the optional figures.
    platform::MonitorInfo plain;
    plain.name = "screen \xff";  // not UTF-8
    plain.width = 800;
    plain.height = 600;
    displays.monitors = {monitor, plain};
    EXPECT_EQ(
        JsonText(FactOf(displays.monitors)),
        "[{\"name\": \"DP-1\", \"primary\": true, \"x\": -1920, \"y\": 0, \"width\": 1920, \"height\": 1080, "
        "\"refresh_hz\": 59.94, \"bits_per_pixel\": 32, \"width_mm\": 597, \"height_mm\": null, \"scale\": 1.25, "
        "\"rotation\": 90}, {\"name\": \"screen \\\\xff\", \"primary\": false, \"x\": 0, \"y\": 0, \"width\": 800, "
        "\"height\": 600, \"refresh_hz\": null, \"bits_per_pixel\": null, \"width_mm\": null, \"height_mm\": null, "
        "\"scale\": 1.0, \"rotation\": 0}]");
    // After the records, in the report's order.
    ReportParts parts;
    parts.displayError = "timed out after 2 s";
    // The piece searched for spans two keys, so it pins their order too: the error comes directly
    // before the display list, which is empty and not null, and something follows the list.
    const std::string json = JsonText(ReportFact(parts));
    EXPECT_NE(json.find("\"display_error\": \"timed out after 2 s\", \"displays\": [], "), std::string::npos);
}

}  // namespace
}  // namespace hostcaps::report
