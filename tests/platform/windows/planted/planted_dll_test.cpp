// Libraries planted beside the program under the names of the system
// libraries hostcaps loads (planted_dll.c, one build per name, in this
// program's folder; WINEDLLOVERRIDES makes Wine prefer them, as Windows
// itself would for a bare name found first in the program's folder): a bare
// LoadLibraryW would map each of them, and none is ever mapped by hostcaps,
// which takes system libraries from the system folder only and other
// libraries by their full path only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/adapters.h"
#include "platform/kernel.h"
#include "platform/monitors.h"
#include "platform/power_source.h"
#include "platform/windows/directdraw.h"
#include "platform/windows/library_place.h"
#include "platform/windows/sdk.h"

namespace hostcaps::platform {
namespace {

// Every system library hostcaps loads by name.
const wchar_t* const kSystemLibraries[] = {L"user32.dll",   L"shcore.dll",   L"dxgi.dll", L"ddraw.dll",
                                           L"setupapi.dll", L"powrprof.dll", L"PDH.dll"};

std::wstring ModulePath(HMODULE module) {
    wchar_t buffer[1024];
    const DWORD n = ::GetModuleFileNameW(module, buffer, 1024);
    return std::wstring(buffer, n < 1024 ? n : 0);
}

std::wstring FolderOf(const std::wstring& path) {
    const std::size_t at = path.find_last_of(L"\\/");
    return at == std::wstring::npos ? std::wstring() : path.substr(0, at);
}

std::wstring SystemFolder() {
    wchar_t buffer[1024];
    const UINT n = ::GetSystemDirectoryW(buffer, 1024);
    return std::wstring(buffer, n < 1024 ? n : 0);
}

bool SameFolder(const std::wstring& a, const std::wstring& b) {
    return !a.empty() && ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

bool IsPlant(HMODULE module) { return module && ::GetProcAddress(module, "HostcapsPlanted") != nullptr; }

std::string Narrow(const wchar_t* text) {
    std::string out;
    for (; *text; ++text) out.push_back(static_cast<char>(*text));
    return out;
}

std::wstring PlantPath(const wchar_t* name) { return FolderOf(ModulePath(nullptr)) + L"\\" + name; }

// The test's own premise: each plant lies beside the program, and a bare
// LoadLibraryW of its name maps it (the fault this suite guards against).
TEST(PlantedLibraries, ABareLoadByNameWouldMapEachPlant) {
    for (const wchar_t* name : kSystemLibraries) {
        SCOPED_TRACE(Narrow(name));
        ASSERT_NE(::GetFileAttributesW(PlantPath(name).c_str()), INVALID_FILE_ATTRIBUTES);
        const HMODULE module = ::LoadLibraryW(name);
        ASSERT_NE(module, nullptr);
        EXPECT_TRUE(IsPlant(module));
        ::FreeLibrary(module);
    }
}

TEST(PlantedLibraries, ASystemLibraryComesFromTheSystemFolderOnly) {
    const std::wstring system = SystemFolder();
    ASSERT_FALSE(system.empty());
    for (const wchar_t* name : kSystemLibraries) {
        SCOPED_TRACE(Narrow(name));
        const HMODULE module = LoadLibraryFromItsPlace(name);
        ASSERT_NE(module, nullptr);
        EXPECT_FALSE(IsPlant(module));
        EXPECT_TRUE(SameFolder(FolderOf(ModulePath(module)), system)) << Narrow(ModulePath(module).c_str());
        ::FreeLibrary(module);
    }
}

// What each source that loads a system library maps: never the plant. The
// monitors' scale would be the plant's 10.0 (960 DPI). The power source goes
// first: Wine's gdi32, which DXGI uses, loads setupapi.dll by name itself,
// and would take the plant if no setupapi.dll were mapped yet.
TEST(PlantedLibraries, TheSourcesMapNoPlant) {
    NativePowerSource().Read();
    const MonitorList monitors = NativeMonitors().ListMonitors();
    for (const MonitorInfo& m : monitors.monitors) EXPECT_NE(m.scale, 10.0) << m.name;
    NativeAdapters().ListAdapters();
    {
        DirectDrawRef dd;
        NativeDisplay().DirectDrawCreateEx(nullptr, dd.Receive(), kIidDirectDraw7, nullptr);
    }
    const LibraryHandle pdh = NativeKernel().OpenLibrary("PDH.dll");
    ASSERT_NE(pdh, nullptr);
    EXPECT_EQ(NativeKernel().LibrarySymbol(pdh, "HostcapsPlanted"), nullptr);
    EXPECT_NE(NativeKernel().LibrarySymbol(pdh, "PdhOpenQueryW"), nullptr);
    NativeKernel().CloseLibrary(pdh);
    for (const wchar_t* name : kSystemLibraries) {
        SCOPED_TRACE(Narrow(name));
        const HMODULE module = ::GetModuleHandleW(name);
        EXPECT_FALSE(IsPlant(module)) << Narrow(ModulePath(module).c_str());
    }
    // The sources keep what they loaded: the ones they need are there.
    for (const wchar_t* name : {L"user32.dll", L"shcore.dll", L"dxgi.dll", L"ddraw.dll"}) {
        SCOPED_TRACE(Narrow(name));
        EXPECT_NE(::GetModuleHandleW(name), nullptr);
    }
}

// A full path is that file only, the plant included; a path relative to the
// current folder, to the current drive or to a drive's current folder is
// not loaded, nor is an empty name.
TEST(PlantedLibraries, AFullPathIsThatFileAndNoOtherPathIsLoaded) {
    const std::wstring plant = PlantPath(L"shcore.dll");
    const HMODULE module = LoadLibraryFromItsPlace(plant.c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(IsPlant(module));
    ::FreeLibrary(module);
    const std::wstring folder = FolderOf(plant);
    const std::wstring drive = folder.substr(0, 2);  // "Z:"
    ASSERT_EQ(drive[1], L':');
    const std::wstring leaf = folder.substr(folder.find_last_of(L"\\/") + 1);
    ::SetCurrentDirectoryW(folder.c_str());
    const std::wstring paths[] = {L".\\shcore.dll", L"..\\" + leaf + L"\\shcore.dll", drive + L"shcore.dll",
                                  folder.substr(2) + L"\\shcore.dll", L""};
    for (const std::wstring& path : paths) {
        SCOPED_TRACE(Narrow(path.c_str()));
        EXPECT_EQ(LoadLibraryFromItsPlace(path.c_str()), nullptr);
    }
    EXPECT_EQ(LoadLibraryFromItsPlace(nullptr), nullptr);
}

TEST(PlantedLibraries, NamesAndPathsAsTheLoaderTellsThem) {
    struct Case {
        const wchar_t* name;
        bool bare, full;
    };
    const Case cases[] = {
        {L"shcore.dll", true, false},
        {L"PDH.dll", true, false},
        {L"", false, false},
        {L".\\shcore.dll", false, false},
        {L"sub/shcore.dll", false, false},
        {L"C:shcore.dll", false, false},
        {L"\\shcore.dll", false, false},
        {L"C:\\", false, false},
        {L"C:\\a\\FeatProbe.dll", false, true},
        {L"c:/a/FeatProbe.dll", false, true},
        {L"\\\\server\\share\\x.dll", false, true},
        {L"\\\\?\\C:\\a\\x.dll", false, true},
        {L"\\\\", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        EXPECT_EQ(IsBareLibraryName(c.name), c.bare);
        EXPECT_EQ(IsFullyQualifiedPath(c.name), c.full);
    }
}

}  // namespace
}  // namespace hostcaps::platform
