# Shared part of the mingw-w64 toolchain files (mingw-i686.cmake,
# mingw-x86_64.cmake): Debian's posix-thread mingw-w64 cross compilers,
# fully static runtime, tests run through Wine.
#
# The including file sets HOSTCAPS_MINGW_TRIPLET (i686-w64-mingw32 or
# x86_64-w64-mingw32) and CMAKE_SYSTEM_PROCESSOR before including this.
#
# Cache variables (may be given with -D):
#   HOSTCAPS_WINEPREFIX   Wine prefix the tests run in
#                         (default: <build dir>/wineprefix).
# Variables left for the project:
#   CMAKE_DLLTOOL         <triplet>-dlltool (python3-import.cmake uses it).
#   HOSTCAPS_MINGW_TRIPLET, HOSTCAPS_WINE_RUN (the emulator script).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)

set(_hc_triplet ${HOSTCAPS_MINGW_TRIPLET})

# The compilers with POSIX threads (std::thread, std::mutex work); the
# win32-thread variants of Debian's packages lack them in C++.
find_program(CMAKE_C_COMPILER NAMES ${_hc_triplet}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${_hc_triplet}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${_hc_triplet}-windres)
foreach(_hc_tool ar ranlib nm objdump objcopy strip dlltool)
  string(TOUPPER ${_hc_tool} _hc_var)
  find_program(CMAKE_${_hc_var} NAMES ${_hc_triplet}-${_hc_tool})
endforeach()

# Look for headers and libraries only in the cross toolchain's sysroot (and
# in prefixes the project adds to CMAKE_FIND_ROOT_PATH / CMAKE_PREFIX_PATH
# under it, e.g. the GoogleTest built into the build tree): never the
# host's /usr/include or /usr/lib. Programs (tools run at build time) come
# from the host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${_hc_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Link libgcc, libstdc++ and winpthread statically into every executable
# and DLL (plain -static-libgcc -static-libstdc++ still leaves an import of
# libwinpthread-1.dll), so the binaries need system DLLs only.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Run test programs through Wine: add_test() with a target as command,
# gtest_discover_tests() and try_run() use this.
set(HOSTCAPS_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/../windows/wine-run.sh)
get_filename_component(HOSTCAPS_WINE_RUN ${HOSTCAPS_WINE_RUN} ABSOLUTE)
if(NOT HOSTCAPS_WINEPREFIX)
  set(HOSTCAPS_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH
    "Wine prefix in which cross-built programs run")
endif()
# try_compile()/try_run() projects read this file again: hand them the same
# prefix rather than one in their scratch directory.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HOSTCAPS_WINEPREFIX)
set(CMAKE_CROSSCOMPILING_EMULATOR ${HOSTCAPS_WINE_RUN} --prefix ${HOSTCAPS_WINEPREFIX})

unset(_hc_triplet)
unset(_hc_tool)
unset(_hc_var)
