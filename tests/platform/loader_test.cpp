/*
 * Registers small export tables under library names and reaches them through the native kernel's
 * LoadLibraryW, GetProcAddress and FreeLibrary, as a caller would reach a real library. Answer
 * returns 42 and Other returns 7, so calling the function found tells which table served the name.
 * The loader tests unregister their names when done, since a name left behind would affect later
 * lookups. A further test covers the text conversions between UTF-8 and UTF-16 and the ASCII
 * comparison that ignores case.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/kernel.h"
#include "platform/loader.h"
#include "platform/wide.h"

namespace hostcaps::platform {
namespace {

int Answer() { return 42; }
int Other() { return 7; }

TEST(Loader, BuiltinLibrariesAnswerByNameIgnoringCase) {
    // The pair of null pointers closes the table.
    const BuiltinExport exports[] = {{"Answer", reinterpret_cast<FARPROC>(&Answer)}, {nullptr, nullptr}};
    ASSERT_TRUE(RegisterBuiltinLibrary(HOSTCAPS_W("Fake.dll"), exports));
    KernelServices& k = NativeKernel();
    const std::size_t before = OpenLibraryCount();
    HMODULE h = k.LoadLibraryW(HOSTCAPS_W("FAKE.DLL"));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(OpenLibraryCount(), before + 1);
    FARPROC f = k.GetProcAddress(h, "Answer");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(reinterpret_cast<int (*)()>(f)(), 42);
    EXPECT_EQ(k.GetProcAddress(h, "answer"), nullptr);  // export names are exact
    EXPECT_EQ(k.GetProcAddress(h, "Missing"), nullptr);
    EXPECT_NE(k.FreeLibrary(h), 0);
    EXPECT_EQ(OpenLibraryCount(), before);
    EXPECT_EQ(k.FreeLibrary(h), 0);  // nothing left to free
    UnregisterBuiltinLibrary(HOSTCAPS_W("Fake.dll"));
    EXPECT_EQ(k.LoadLibraryW(HOSTCAPS_W("Fake.dll")), nullptr);
}

TEST(WideText, Utf8RoundTripsAndBadBytesBecomeReplacement) {
    const std::string samples[] = {"", "PDH.dll", "caf\xc3\xa9", "\xe2\x82\xac 5", "\xf0\x9f\x98\x80 smile"};
    // The samples cover UTF-8 sequences of one, two, three and four bytes, and empty text.
    for (const std::string& s : samples) EXPECT_EQ(WideToUtf8(Utf8ToWide(s)), s);
    EXPECT_EQ(Utf8ToWide("\xf0\x9f\x98\x80").size(), 2u);  // a surrogate pair
    // The literal is split because a hex escape takes every hex digit that follows, so the b would
    // otherwise become part of it.
    EXPECT_EQ(Utf8ToWide("a\xff"
                         "b"),
              HOSTCAPS_W("a\uFFFDb"));
    EXPECT_EQ(Utf8ToWide("\xc3"), HOSTCAPS_W("\uFFFD"));            // cut short
    EXPECT_EQ(WideToUtf8(HOSTCAPS_W("\xD800x")), "\xef\xbf\xbdx");  // lone surrogate
    EXPECT_TRUE(WideEqualsIgnoreAsciiCase(HOSTCAPS_W("PDH.dll"), HOSTCAPS_W("pdh.DLL")));
    EXPECT_FALSE(WideEqualsIgnoreAsciiCase(HOSTCAPS_W("PDH.dll"), HOSTCAPS_W("PDH.dl")));
}

TEST(Loader, PlatformDefaultsDoNotReplaceARegistrationMadeFirst) {
    const BuiltinExport fake[] = {{"Answer", reinterpret_cast<FARPROC>(&Answer)}, {nullptr, nullptr}};
    const BuiltinExport real[] = {{"Answer", reinterpret_cast<FARPROC>(&Other)}, {nullptr, nullptr}};
    ASSERT_TRUE(RegisterBuiltinLibrary(HOSTCAPS_W("Order.dll"), fake));
    // The call succeeds although the name is taken, even in another case; the lookup below still
    // gives 42, so the earlier table was kept.
    ASSERT_TRUE(RegisterDefaultBuiltinLibrary(HOSTCAPS_W("order.dll"), real));
    HMODULE h = NativeKernel().LoadLibraryW(HOSTCAPS_W("Order.dll"));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(reinterpret_cast<int (*)()>(NativeKernel().GetProcAddress(h, "Answer"))(), 42);
    NativeKernel().FreeLibrary(h);
    UnregisterBuiltinLibrary(HOSTCAPS_W("Order.dll"));
    // With nothing registered, the default takes the name.
    ASSERT_TRUE(RegisterDefaultBuiltinLibrary(HOSTCAPS_W("Order.dll"), real));
    h = NativeKernel().LoadLibraryW(HOSTCAPS_W("Order.dll"));
    EXPECT_EQ(reinterpret_cast<int (*)()>(NativeKernel().GetProcAddress(h, "Answer"))(), 7);
    NativeKernel().FreeLibrary(h);
    UnregisterBuiltinLibrary(HOSTCAPS_W("Order.dll"));
}

}  // namespace
}  // namespace hostcaps::platform
