# cmake -DOBJDUMP=... -DFILE=mod.pyd -DEXPORT=PyInit_mod [-DALLOW=a.dll,b.dll]
#       -P check-pyd-imports.cmake
# Fails unless FILE (a PE DLL) imports from python3.dll, KERNEL32.dll,
# msvcrt.dll, api-ms-win-crt-*.dll and the ALLOW DLLs only (names compared
# case-insensitively), and exports EXPORT and nothing else. Run by the test
# that hostcaps_check_pyd_imports() in python3-import.cmake adds.

foreach(var OBJDUMP FILE EXPORT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check-pyd-imports.cmake: -D${var}=... missing")
  endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${FILE}
  OUTPUT_VARIABLE dump RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${FILE} failed: ${err}")
endif()

set(allowed python3.dll kernel32.dll msvcrt.dll)
if(ALLOW)
  string(REPLACE "," ";" extra "${ALLOW}")
  foreach(dll IN LISTS extra)
    string(TOLOWER "${dll}" dll)
    list(APPEND allowed "${dll}")
  endforeach()
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${dump}")
set(bad "")
set(dlls "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "DLL Name: *" "" dll "${line}")
  string(STRIP "${dll}" dll)
  list(APPEND dlls "${dll}")
  string(TOLOWER "${dll}" lower)
  if(lower MATCHES "^api-ms-win-crt-.*\\.dll$")
    continue()
  endif()
  list(FIND allowed "${lower}" found)
  if(found EQUAL -1)
    list(APPEND bad "${dll}")
  endif()
endforeach()
if(NOT dlls MATCHES "python3\\.dll")
  list(APPEND bad "(no import from python3.dll)")
endif()

# The export table: "[Ordinal/Name Pointer] Table" lines that follow it.
set(exports "")
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
if(at GREATER -1)
  string(SUBSTRING "${dump}" ${at} -1 tail)
  string(REGEX MATCHALL "\n\t\\[ *[0-9]+\\] [^\n]+" entries "${tail}")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^\n\t\\[ *[0-9]+\\] " "" name "${entry}")
    list(APPEND exports "${name}")
  endforeach()
endif()
if(NOT exports STREQUAL EXPORT)
  list(APPEND bad "exports [${exports}] instead of ${EXPORT} only")
endif()

if(bad)
  message(FATAL_ERROR "${FILE}: imports [${dlls}]; not allowed: ${bad}")
endif()
message(STATUS "${FILE}: imports ${dlls}; exports ${exports}")
