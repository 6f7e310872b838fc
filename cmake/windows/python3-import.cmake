# Python for a Windows cross build, without a Windows Python: the host's
# CPython headers (3.10 or later) with cmake/windows/pyconfig.h, and an
# import library for python3.dll made from cmake/windows/python3.def. Only
# stable-ABI (Py_LIMITED_API) extension modules can be built this way; they
# then load in every CPython 3 for Windows at least as new as their
# Py_LIMITED_API value, 32-bit or 64-bit as built.
#
# Include it when WIN32 (with a mingw-w64 toolchain file):
#   include(cmake/windows/python3-import.cmake)
#   add_library(_mod MODULE ...)
#   target_compile_definitions(_mod PRIVATE Py_LIMITED_API=0x030A0000)
#   target_link_libraries(_mod PRIVATE hostcaps::python3)
#   set_target_properties(_mod PROPERTIES PREFIX "" SUFFIX ".pyd")
#   hostcaps_check_pyd_imports(_mod)          # optional ctest check
#
# Cache variables (may be given with -D):
#   HOSTCAPS_PYTHON_INCLUDE_DIR  host CPython include directory, e.g.
#       /usr/include/python3.11 (default: the newest /usr/include/python3.N,
#       N >= 10, that has Python.h). Never a Windows Python's.
#   CMAKE_DLLTOOL                <triplet>-dlltool (the toolchain file sets it).
# Defines:
#   hostcaps::python3            IMPORTED target: include directory (the
#       host headers staged without their pyconfig.h, plus ours) and the
#       import library libpython3.dll.a.
#   HOSTCAPS_PYTHON3_IMPLIB      path of libpython3.dll.a in the build tree.
#   HOSTCAPS_PYTHON3_INCLUDE_DIR the staged include directory.
#   HOSTCAPS_PYTHON3_VERSION     version of the headers (e.g. 3.11.2).
#   hostcaps_check_pyd_imports(TARGET [ALLOW dll...])
#       adds a test that the module imports from python3.dll and system
#       DLLs only and exports PyInit_<name> only.
#
# Both files are made at configure time; editing python3.def or pyconfig.h
# makes the next build configure again.

include_guard(GLOBAL)

if(NOT WIN32)
  message(FATAL_ERROR "python3-import.cmake is for Windows targets (a mingw-w64 toolchain file)")
endif()

set(_hc_py_dir ${CMAKE_CURRENT_LIST_DIR})
set(HOSTCAPS_PYTHON3_DEF ${_hc_py_dir}/python3.def)
set(HOSTCAPS_PYTHON3_PYCONFIG ${_hc_py_dir}/pyconfig.h)
set(HOSTCAPS_PE_CHECK_SCRIPT ${_hc_py_dir}/check-pe-tables.cmake)

# --- The host's CPython headers -------------------------------------------
if(NOT HOSTCAPS_PYTHON_INCLUDE_DIR)
  # The host's headers lie outside the cross find-root, so look for them
  # directly rather than with find_path().
  set(_hc_found "")
  foreach(_hc_minor RANGE 40 10 -1)
    if(EXISTS /usr/include/python3.${_hc_minor}/Python.h)
      set(_hc_found /usr/include/python3.${_hc_minor})
      break()
    endif()
  endforeach()
  if(NOT _hc_found)
    message(FATAL_ERROR
      "No CPython 3.10+ headers found under /usr/include (apt-get install python3-dev), "
      "or pass -DHOSTCAPS_PYTHON_INCLUDE_DIR=/path/to/include/python3.X")
  endif()
  set(HOSTCAPS_PYTHON_INCLUDE_DIR ${_hc_found} CACHE PATH
    "Host CPython include directory used for the Windows stable-ABI build")
endif()
if(NOT EXISTS ${HOSTCAPS_PYTHON_INCLUDE_DIR}/Python.h OR NOT EXISTS ${HOSTCAPS_PYTHON_INCLUDE_DIR}/patchlevel.h)
  message(FATAL_ERROR "HOSTCAPS_PYTHON_INCLUDE_DIR=${HOSTCAPS_PYTHON_INCLUDE_DIR} has no Python.h")
endif()
file(STRINGS ${HOSTCAPS_PYTHON_INCLUDE_DIR}/patchlevel.h _hc_ver
  REGEX "^#define[ \t]+PY_VERSION[ \t]+\"[^\"]+\"")
string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" HOSTCAPS_PYTHON3_VERSION "${_hc_ver}")
if(HOSTCAPS_PYTHON3_VERSION VERSION_LESS 3.10)
  message(FATAL_ERROR "CPython headers ${HOSTCAPS_PYTHON3_VERSION} in ${HOSTCAPS_PYTHON_INCLUDE_DIR}: 3.10 or later needed")
endif()

# Python.h includes "pyconfig.h" from its own directory first, whatever the
# include path says, so the headers are copied without the host's
# pyconfig.h (Debian's only dispatches to Linux multiarch ones) and ours is
# put beside them.
set(_hc_out ${CMAKE_BINARY_DIR}/python3-windows)
set(HOSTCAPS_PYTHON3_INCLUDE_DIR ${_hc_out}/include)
file(COPY ${HOSTCAPS_PYTHON_INCLUDE_DIR}/ DESTINATION ${HOSTCAPS_PYTHON3_INCLUDE_DIR}
  FILES_MATCHING PATTERN "*.h"
  PATTERN "pyconfig.h" EXCLUDE)
configure_file(${HOSTCAPS_PYTHON3_PYCONFIG} ${HOSTCAPS_PYTHON3_INCLUDE_DIR}/pyconfig.h COPYONLY)

# --- Import library for python3.dll ---------------------------------------
if(NOT CMAKE_DLLTOOL)
  set(_hc_dlltool_names dlltool)
  if(HOSTCAPS_MINGW_TRIPLET)
    list(PREPEND _hc_dlltool_names ${HOSTCAPS_MINGW_TRIPLET}-dlltool)
  endif()
  find_program(CMAKE_DLLTOOL NAMES ${_hc_dlltool_names} NO_CMAKE_FIND_ROOT_PATH)
endif()
if(NOT CMAKE_DLLTOOL)
  message(FATAL_ERROR "No dlltool found: pass -DCMAKE_DLLTOOL=<triplet>-dlltool")
endif()

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # cdecl exports: dlltool's i386 default maps a plain name in the .def
  # to the C symbol _name, which is what the compiler references.
  set(_hc_machine i386)
else()
  set(_hc_machine i386:x86-64)
endif()
set(HOSTCAPS_PYTHON3_IMPLIB ${_hc_out}/libpython3.dll.a)
execute_process(
  COMMAND ${CMAKE_DLLTOOL} --machine ${_hc_machine}
          --input-def ${HOSTCAPS_PYTHON3_DEF}
          --dllname python3.dll
          --output-lib ${HOSTCAPS_PYTHON3_IMPLIB}
  RESULT_VARIABLE _hc_rc
  ERROR_VARIABLE _hc_err)
if(NOT _hc_rc EQUAL 0)
  message(FATAL_ERROR "${CMAKE_DLLTOOL} failed on ${HOSTCAPS_PYTHON3_DEF}: ${_hc_err}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${HOSTCAPS_PYTHON3_DEF} ${HOSTCAPS_PYTHON3_PYCONFIG})

if(NOT TARGET hostcaps::python3)
  add_library(hostcaps::python3 UNKNOWN IMPORTED GLOBAL)
  set_target_properties(hostcaps::python3 PROPERTIES
    IMPORTED_LOCATION ${HOSTCAPS_PYTHON3_IMPLIB}
    INTERFACE_INCLUDE_DIRECTORIES ${HOSTCAPS_PYTHON3_INCLUDE_DIR})
endif()
message(STATUS "python3.dll import library for ${_hc_machine} from ${HOSTCAPS_PYTHON_INCLUDE_DIR} (${HOSTCAPS_PYTHON3_VERSION} headers)")

# --- Checking what a built module imports and exports ---------------------
# hostcaps_check_pyd_imports(TARGET [ALLOW dll...]): a test named
# TARGET_pe_imports that reads the module with <triplet>-objdump -p and fails
# if it imports from a DLL other than python3.dll, KERNEL32.dll,
# msvcrt.dll, api-ms-win-crt-*.dll and the ALLOW ones (case-insensitive),
# or exports anything but PyInit_<module name>.
function(hostcaps_check_pyd_imports target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "ALLOW")
  if(NOT CMAKE_OBJDUMP)
    message(FATAL_ERROR "hostcaps_check_pyd_imports: CMAKE_OBJDUMP is not set")
  endif()
  get_target_property(_name ${target} OUTPUT_NAME)
  if(NOT _name)
    set(_name ${target})
  endif()
  string(REPLACE ";" "," _allow "python3.dll;${arg_ALLOW}")
  add_test(NAME ${target}_pe_imports
    COMMAND ${CMAKE_COMMAND}
      -DOBJDUMP=${CMAKE_OBJDUMP}
      -DFILE=$<TARGET_FILE:${target}>
      -DEXPORT=PyInit_${_name}
      "-DALLOW=${_allow}"
      -DREQUIRE=python3.dll
      -P ${HOSTCAPS_PE_CHECK_SCRIPT})
endfunction()

unset(_hc_found)
unset(_hc_minor)
unset(_hc_ver)
unset(_hc_rc)
unset(_hc_err)
unset(_hc_machine)
unset(_hc_dlltool_names)
