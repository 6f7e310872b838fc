/*
 * Registers small tables of functions under library names, then opens, queries and closes them
 * through the native kernel services as if they were real libraries. The registrations belong to
 * the process and not to a test, so both tests unregister the names they used.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/kernel.h"
#include "platform/loader.h"

namespace hostcaps::platform {
namespace {

// The two functions return different numbers, so the result of a call tells which table answered.
int Answer() { return 42; }
int Other() { return 7; }

TEST(Loader, BuiltinLibrariesAnswerByNameIgnoringCase) {
    // The null pair ends the table. Entries are stored under one common pointer type and must be
    // cast back to int (*)() before the call.
    const BuiltinExport exports[] = {{"Answer", reinterpret_cast<LibraryEntry>(&Answer)}, {nullptr, nullptr}};
    ASSERT_TRUE(RegisterBuiltinLibrary("Fake.dll", exports));
    KernelServices& k = NativeKernel();
    const std::size_t before = OpenLibraryCount();
    LibraryHandle h = k.OpenLibrary("FAKE.DLL");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(OpenLibraryCount(), before + 1);
    LibraryEntry f = k.LibrarySymbol(h, "Answer");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(reinterpret_cast<int (*)()>(f)(), 42);
    EXPECT_EQ(k.LibrarySymbol(h, "answer"), nullptr);  // export names are exact
    EXPECT_EQ(k.LibrarySymbol(h, "Missing"), nullptr);
    EXPECT_TRUE(k.CloseLibrary(h));
    EXPECT_EQ(OpenLibraryCount(), before);
    EXPECT_FALSE(k.CloseLibrary(h));  // nothing left to free
    UnregisterBuiltinLibrary("Fake.dll");
    EXPECT_EQ(k.OpenLibrary("Fake.dll"), nullptr);
}

TEST(Loader, PlatformDefaultsDoNotReplaceARegistrationMadeFirst) {
    const BuiltinExport fake[] = {{"Answer", reinterpret_cast<LibraryEntry>(&Answer)}, {nullptr, nullptr}};
    const BuiltinExport real[] = {{"Answer", reinterpret_cast<LibraryEntry>(&Other)}, {nullptr, nullptr}};
    ASSERT_TRUE(RegisterBuiltinLibrary("Order.dll", fake));
    // Succeeds although the name is taken, in another letter case, but the first table keeps
    // answering: 42, not 7.
    ASSERT_TRUE(RegisterDefaultBuiltinLibrary("order.dll", real));
    LibraryHandle h = NativeKernel().OpenLibrary("Order.dll");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(reinterpret_cast<int (*)()>(NativeKernel().LibrarySymbol(h, "Answer"))(), 42);
    NativeKernel().CloseLibrary(h);
    UnregisterBuiltinLibrary("Order.dll");
    // With nothing registered, the default takes the name.
    ASSERT_TRUE(RegisterDefaultBuiltinLibrary("Order.dll", real));
    h = NativeKernel().OpenLibrary("Order.dll");
    EXPECT_EQ(reinterpret_cast<int (*)()>(NativeKernel().LibrarySymbol(h, "Answer"))(), 7);
    NativeKernel().CloseLibrary(h);
    UnregisterBuiltinLibrary("Order.dll");
}

}  // namespace
}  // namespace hostcaps::platform
