# CMake toolchain for 32-bit Windows (i686) with Debian's mingw-w64
# (g++-mingw-w64-i686-posix); tests run through Wine (needs wine32:i386).
#   cmake -S . -B build-windows-i686 \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-i686.cmake
set(CMAKE_SYSTEM_PROCESSOR x86)
set(HOSTCAPS_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
