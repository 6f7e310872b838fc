# CMake toolchain for 64-bit Windows (x86_64) with Debian's mingw-w64
# (g++-mingw-w64-x86-64-posix); tests run through Wine (wine64).
#   cmake -S . -B build-windows-x86_64 \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-x86_64.cmake
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(HOSTCAPS_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
