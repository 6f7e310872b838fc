// Bytes that need not be UTF-8 <-> UTF-16 with surrogate escapes, as
// Python's "surrogateescape" decodes them, and back.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/windows/wide.h"

namespace hostcaps::platform {
namespace {

TEST(BytesToWide, EscapesEachByteThatIsNotUtf8) {
    // The expected text is what bytes.decode("utf-8", "surrogateescape")
    // gives in Python.
    const struct {
        std::string bytes;
        WideString wide;
    } cases[] = {
        {"", HOSTCAPS_W("")},
        {"plain", HOSTCAPS_W("plain")},
        {"\xff\xfetext", HOSTCAPS_W("\xDCFF\xDCFEtext")},
        {"\xc3\xa9t\xc3\xa9", HOSTCAPS_W("\u00E9t\u00E9")},
        {"a\xc3", HOSTCAPS_W("a\xDCC3")},                              // cut short at the end
        {"\xe2\x82\xe2\x82\xac", HOSTCAPS_W("\xDCE2\xDC82\u20AC")},    // cut short, then a whole one
        {"\xed\xa0\x80", HOSTCAPS_W("\xDCED\xDCA0\xDC80")},            // an encoded surrogate
        {"\xc0\x80", HOSTCAPS_W("\xDCC0\xDC80")},                      // overlong
        {"\xf4\x90\x80\x80", HOSTCAPS_W("\xDCF4\xDC90\xDC80\xDC80")},  // past U+10FFFF
        {"\xe0\x80"
         "A",
         HOSTCAPS_W("\xDCE0\xDC80") HOSTCAPS_W("A")},      // a continuation byte short
        {"\xf0\x9f\x98\x80", HOSTCAPS_W("\xD83D\xDE00")},  // a pair
        {"\xf0\x9f\x98", HOSTCAPS_W("\xDCF0\xDC9F\xDC98")},
        {"\x80\xbf", HOSTCAPS_W("\xDC80\xDCBF")},  // stray continuation bytes
        {std::string("a\0b", 3), WideString(HOSTCAPS_W("a\0b"), 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(BytesToWide(c.bytes), c.wide);
        EXPECT_EQ(WideToBytes(c.wide), c.bytes);
    }
}

TEST(BytesToWide, EveryByteStringRoundTrips) {
    // Every string of one and two bytes, and random longer ones.
    for (int a = 0; a < 256; ++a) {
        const std::string one(1, static_cast<char>(a));
        ASSERT_EQ(WideToBytes(BytesToWide(one)), one) << a;
        for (int b = 0; b < 256; ++b) {
            const std::string two{static_cast<char>(a), static_cast<char>(b)};
            ASSERT_EQ(WideToBytes(BytesToWide(two)), two) << a << " " << b;
        }
    }
    std::mt19937 random(12345);
    for (int i = 0; i < 20000; ++i) {
        std::string s(1 + random() % 12, '\0');
        // Mostly bytes of the ranges that UTF-8 sequences are made of.
        for (char& ch : s) ch = static_cast<char>(random() % 3 == 0 ? random() % 128 : 0x80 + random() % 128);
        ASSERT_EQ(WideToBytes(BytesToWide(s)), s);
    }
}

TEST(BytesToWide, ValidTextIsTheUsualConversion) {
    for (const std::string s : {"", "ascii", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80 x", "\x7f"}) {
        EXPECT_EQ(BytesToWide(s), Utf8ToWide(s)) << s;
        EXPECT_EQ(WideToBytes(Utf8ToWide(s)), WideToUtf8(Utf8ToWide(s))) << s;
    }
}

TEST(SurrogatePassToWide, EachEncodedSurrogateIsItsCodeUnitAgain) {
    // The instance names the seam writes: Python's str.encode("utf-8",
    // "surrogatepass"), where a lone surrogate is its three bytes.
    const struct {
        std::string utf8;
        WideString wide;
    } cases[] = {
        {"python3", HOSTCAPS_W("python3")},
        {"\xc3\xa9\xf0\x9f\x98\x80", HOSTCAPS_W("\u00E9\xD83D\xDE00")},
        {"a\xed\xb2\x80"
         "b",
         HOSTCAPS_W("a\xDC80") HOSTCAPS_W("b")},                   // a low surrogate alone
        {"\xed\xa0\xbd", HOSTCAPS_W("\xD83D")},                    // a high one alone
        {"\xed\xa0\xbd\xed\xb8\x80", HOSTCAPS_W("\xD83D\xDE00")},  // two written apart
        {"\xed\x9f\xbf", HOSTCAPS_W("\uD7FF")},                    // below the surrogates
        {"\xff\xed\xa0", HOSTCAPS_W("\xFFFD\xFFFD\xFFFD")},        // anything else
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(SurrogatePassToWide(c.utf8), c.wide);
    }
}

TEST(WideToBytes, OtherLoneSurrogatesAreReplaced) {
    const struct {
        WideString wide;
        std::string bytes;
    } cases[] = {
        {HOSTCAPS_W("\xDC7F"), "\xef\xbf\xbd"},  // a low surrogate below the escapes
        {HOSTCAPS_W("\xDD00"), "\xef\xbf\xbd"},  // above them
        {HOSTCAPS_W("\xD800x"), "\xef\xbf\xbdx"},
        {HOSTCAPS_W("\xD800\xDC80"), "\xf0\x90\x82\x80"},  // a pair, not an escape
        {HOSTCAPS_W("\xDC80\xDCFF"), "\x80\xff"},
    };
    for (const auto& c : cases) EXPECT_EQ(WideToBytes(c.wide), c.bytes);
    // The conversion with replacement keeps replacing escapes.
    EXPECT_EQ(WideToUtf8(HOSTCAPS_W("\xDCFF")), "\xef\xbf\xbd");
    EXPECT_EQ(Utf8ToWide("\xff"), HOSTCAPS_W("\uFFFD"));
}

TEST(WideText, Utf8RoundTripsAndBadBytesBecomeReplacement) {
    const std::string samples[] = {"", "PDH.dll", "caf\xc3\xa9", "\xe2\x82\xac 5", "\xf0\x9f\x98\x80 smile"};
    for (const std::string& s : samples) EXPECT_EQ(WideToUtf8(Utf8ToWide(s)), s);
    EXPECT_EQ(Utf8ToWide("\xf0\x9f\x98\x80").size(), 2u);  // a surrogate pair
    EXPECT_EQ(Utf8ToWide("a\xff"
                         "b"),
              HOSTCAPS_W("a\uFFFDb"));
    EXPECT_EQ(Utf8ToWide("\xc3"), HOSTCAPS_W("\uFFFD"));            // cut short
    EXPECT_EQ(WideToUtf8(HOSTCAPS_W("\xD800x")), "\xef\xbf\xbdx");  // lone surrogate
    EXPECT_TRUE(WideEqualsIgnoreAsciiCase(HOSTCAPS_W("PDH.dll"), HOSTCAPS_W("pdh.DLL")));
    EXPECT_FALSE(WideEqualsIgnoreAsciiCase(HOSTCAPS_W("PDH.dll"), HOSTCAPS_W("PDH.dl")));
}

}  // namespace
}  // namespace hostcaps::platform
