# CMake toolchain for Linux on ARM64 (aarch64) with Debian's cross compiler
# (g++-aarch64-linux-gnu); test programs run through qemu-user.
#   cmake -S . -B build-arm64 \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake \
#     -DHOSTCAPS_AARCH64_ROOT=build-arm64/root \
#     -DHOSTCAPS_AARCH64_INCLUDE=build-arm64/include \
#     -DPython3_INCLUDE_DIR=build-arm64/include/python3.11
#
# Cache variables (may be given with -D):
#   HOSTCAPS_AARCH64_ROOT     a Debian arm64 root (scripts/arm64.sh makes one):
#                             its libraries serve the emulator (-L). Without
#                             one, only the cross toolchain's own sysroot is
#                             searched and nothing can be run.
#   HOSTCAPS_AARCH64_INCLUDE  a folder of the root's headers the build needs
#                             beyond the C and C++ libraries' (X11/,
#                             python3.11/), searched as a system folder after
#                             the project's own. The C library's headers stay
#                             the cross toolchain's.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(_hc_triplet aarch64-linux-gnu)
find_program(CMAKE_C_COMPILER NAMES ${_hc_triplet}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${_hc_triplet}-g++ REQUIRED)
foreach(_hc_tool ar ranlib nm objdump objcopy strip)
  string(TOUPPER ${_hc_tool} _hc_var)
  find_program(CMAKE_${_hc_var} NAMES ${_hc_triplet}-${_hc_tool})
endforeach()

set(HOSTCAPS_AARCH64_ROOT "" CACHE PATH "Debian arm64 root the build takes packages from and runs programs in")
# try_compile() projects read this file again: hand them the same root.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HOSTCAPS_AARCH64_ROOT)

# Headers and libraries from the cross toolchain's sysroot and the arm64
# root only, never the host's /usr/include or /usr/lib; programs (tools run
# at build time) from the host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${_hc_triplet})
if(HOSTCAPS_AARCH64_ROOT)
  get_filename_component(_hc_root ${HOSTCAPS_AARCH64_ROOT} ABSOLUTE)
  list(APPEND CMAKE_FIND_ROOT_PATH ${_hc_root})
endif()
set(HOSTCAPS_AARCH64_INCLUDE "" CACHE PATH "Folder of the arm64 root's X and Python headers")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HOSTCAPS_AARCH64_INCLUDE)
if(HOSTCAPS_AARCH64_INCLUDE)
  get_filename_component(_hc_include ${HOSTCAPS_AARCH64_INCLUDE} ABSOLUTE)
  set(CMAKE_C_FLAGS_INIT "-isystem ${_hc_include}")
  set(CMAKE_CXX_FLAGS_INIT "-isystem ${_hc_include}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Run test programs under the emulator with the root's libraries (dynamic
# loader, libstdc++): add_test() with a target as command,
# gtest_discover_tests() and try_run() use this.
if(HOSTCAPS_AARCH64_ROOT)
  find_program(HOSTCAPS_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64 REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HOSTCAPS_QEMU_AARCH64} -L ${_hc_root})
endif()

unset(_hc_root)
unset(_hc_include)
unset(_hc_triplet)
unset(_hc_tool)
unset(_hc_var)
