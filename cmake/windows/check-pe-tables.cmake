# cmake -DOBJDUMP=... -DFILE=lib.dll -DEXPORT=Name [-DALLOW=a.dll,b.dll]
#       [-DREQUIRE=a.dll,...] -P check-pe-tables.cmake
# Fails unless FILE (a PE DLL) imports from KERNEL32.dll, msvcrt.dll,
# api-ms-win-crt-*.dll and the ALLOW DLLs only (names compared
# case-insensitively; no MinGW runtime DLLs), imports from every REQUIRE
# DLL, and exports EXPORT and nothing else. Run by the test that
# hostcaps_check_pyd_imports() in python3-import.cmake adds, and by the probe
# library's export check.

foreach(var OBJDUMP FILE EXPORT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check-pe-tables.cmake: -D${var}=... missing")
  endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${FILE}
  OUTPUT_VARIABLE dump RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${FILE} failed: ${err}")
endif()

set(allowed kernel32.dll msvcrt.dll)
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
if(REQUIRE)
  string(TOLOWER "${dlls}" lowered)
  string(REPLACE "," ";" required "${REQUIRE}")
  foreach(dll IN LISTS required)
    string(TOLOWER "${dll}" dll)
    list(FIND lowered "${dll}" found)
    if(found EQUAL -1)
      list(APPEND bad "(no import from ${dll})")
    endif()
  endforeach()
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
  message(FATAL_ERROR "${FILE}: imports [${dlls}]; wrong: ${bad}")
endif()
message(STATUS "${FILE}: imports ${dlls}; exports ${exports}")
