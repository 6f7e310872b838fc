// The seam's DirectDraw object on Windows, over DirectDraw's own COM object
// (Wine's here).
#include <gtest/gtest.h>

#include "platform/windows/directdraw.h"

namespace hostcaps::platform {
namespace {

// The seam's object over DirectDraw's counts its own references and answers
// the memory queries through the COM object it holds.
TEST(WindowsDirectDraw, SeamObjectCountsReferencesOverTheComObject) {
    DirectDrawRef dd;
    ASSERT_TRUE(Succeeded(NativeDisplay().DirectDrawCreateEx(nullptr, dd.Receive(), kIidDirectDraw7, nullptr)));
    EXPECT_EQ(dd->AddRef(), 2u);
    DDSCAPS2 local{};
    local.dwCaps = kDdsCapsVideoMemory | kDdsCapsLocalVidMem;
    DWORD total = 0, free = 0;
    EXPECT_EQ(dd->GetAvailableVidMem(&local, &total, &free), kDdOk);
    EXPECT_LE(free, total);
    EXPECT_EQ(dd->Release(), 1u);
    // A create that is refused hands back nothing.
    IDirectDraw7* object = reinterpret_cast<IDirectDraw7*>(0x1);
    const GUID other = {0x12345678u, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    EXPECT_TRUE(Failed(NativeDisplay().DirectDrawCreateEx(nullptr, &object, other, nullptr)));
    EXPECT_EQ(object, nullptr);
}

}  // namespace
}  // namespace hostcaps::platform
