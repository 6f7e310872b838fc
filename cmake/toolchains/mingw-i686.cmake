# CMake toolchain for 32-bit Windows (i686) with Debian's mingw-w64
# (g++-mingw-w64-i686-posix); tests run through Wine (needs wine32:i386).
#   cmake -S . -B build-windows-i686 \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-i686.cmake
set(CMAKE_SYSTEM_PROCESSOR x86)
set(HOSTCAPS_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
# The 32-bit Windows ABI promises callers' stacks 4-byte alignment only (an
# MSVC-built Python calls the module so): GCC then realigns where it needs
# 16 bytes, such as the feature probe's FXSAVE area.
set(CMAKE_C_FLAGS_INIT "-mincoming-stack-boundary=2")
set(CMAKE_CXX_FLAGS_INIT "-mincoming-stack-boundary=2")
