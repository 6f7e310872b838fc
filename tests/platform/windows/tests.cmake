# Windows-only parts of the platform suite: the probe library beside the
# test program (the probe test points the module path at this folder), and
# the checks of the module's and the probe library's import and export
# tables.
add_dependencies(hostcaps_platform_tests FeatProbe)
add_custom_command(TARGET hostcaps_platform_tests POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:FeatProbe> $<TARGET_FILE_DIR:hostcaps_platform_tests>/)

# The module imports python3.dll and system DLLs only and exports its
# initialiser only; the probe library exports FeatProbe_Init only.
if(COMMAND hostcaps_check_pyd_imports)
  hostcaps_check_pyd_imports(_hostcaps ALLOW advapi32.dll)
endif()
add_test(NAME featprobe_exports
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DFILE=$<TARGET_FILE:FeatProbe> -DEXPORT=FeatProbe_Init
          -P ${CMAKE_SOURCE_DIR}/cmake/windows/check-pe-tables.cmake)

# hostcaps-report.exe's JSON is valid under the package's JSON Schema, names
# the processor as the Linux build's report does and reads the same clock
# within 1 MHz (the comparison skipped without a Linux build).
find_program(HOSTCAPS_HOST_PYTHON NAMES python3)
# The checks run by the host's Python lie with the tests' other scripts.
set(HOSTCAPS_WINDOWS_CHECKS ${CMAKE_SOURCE_DIR}/tests/windows)
set(HOSTCAPS_LINUX_REPORT ${CMAKE_SOURCE_DIR}/build/bin/hostcaps-report CACHE FILEPATH
  "The Linux build's hostcaps-report, which the Windows one is compared with")
add_test(NAME hostcaps_report_matches_linux
  COMMAND ${HOSTCAPS_HOST_PYTHON} ${HOSTCAPS_WINDOWS_CHECKS}/report_check.py
          ${CMAKE_SOURCE_DIR}/python/hostcaps/report.schema.json ${CMAKE_CROSSCOMPILING_EMULATOR} -- $<TARGET_FILE:hostcaps-report> ${HOSTCAPS_LINUX_REPORT})
set_tests_properties(hostcaps_report_matches_linux PROPERTIES SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)

# hostcaps-report.exe's arguments, and its status when its output is lost
# (a full device, a pipe whose reader went away, a closed stdout).
add_test(NAME hostcaps_report_output
  COMMAND ${HOSTCAPS_HOST_PYTHON} ${HOSTCAPS_WINDOWS_CHECKS}/report_output_check.py
          $<TARGET_FILE:hostcaps-report> ${HOSTCAPS_VERSION} -- ${CMAKE_CROSSCOMPILING_EMULATOR})

# The tests' PDH.dll (fake_pdh/), a real DLL with the nine WINAPI entries the
# query looks up, and the program that uses it through the Windows loader: in
# a folder of their own, so that only this program finds that PDH.dll first.
# WINEDLLOVERRIDES=pdh=n tells Wine to take the DLL beside the program rather
# than its own.
set(HOSTCAPS_PDH_DLL_DIR ${CMAKE_CURRENT_BINARY_DIR}/pdh_dll)
add_library(hostcaps_fake_pdh MODULE ${CMAKE_CURRENT_LIST_DIR}/fake_pdh/fake_pdh_dll.cpp)
target_include_directories(hostcaps_fake_pdh PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests
  ${CMAKE_SOURCE_DIR}/src/platform/windows/seam)
set_target_properties(hostcaps_fake_pdh PROPERTIES
  PREFIX "" OUTPUT_NAME PDH
  LIBRARY_OUTPUT_DIRECTORY ${HOSTCAPS_PDH_DLL_DIR})
# The exports by their plain names, as PDH.dll has them (no @N on i686).
target_link_options(hostcaps_fake_pdh PRIVATE -Wl,--kill-at)
add_executable(hostcaps_pdh_dll_tests ${CMAKE_CURRENT_LIST_DIR}/fake_pdh/pdh_dll_test.cpp)
target_link_libraries(hostcaps_pdh_dll_tests PRIVATE hostcaps_test_support GTest::gtest GTest::gtest_main)
target_compile_definitions(hostcaps_pdh_dll_tests PRIVATE ${HOSTCAPS_TEST_DEFINITIONS})
set_target_properties(hostcaps_pdh_dll_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${HOSTCAPS_PDH_DLL_DIR})
add_dependencies(hostcaps_pdh_dll_tests hostcaps_fake_pdh)
gtest_discover_tests(hostcaps_pdh_dll_tests DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "WINEDLLOVERRIDES=pdh=n")

# DirectDraw against Xvfb: Wine's X11 driver reads Xvfb's mode (1024x768x24
# as 32 bits a pixel, 800x600x16 as 16), in the display tests and in
# hostcaps-report.exe --json. The check ends the prefix's wineserver around
# each display, so it runs alone.
add_test(NAME windows_display_under_xvfb
  COMMAND ${HOSTCAPS_HOST_PYTHON} ${HOSTCAPS_WINDOWS_CHECKS}/xvfb_display_check.py
          ${HOSTCAPS_WINEPREFIX} $<TARGET_FILE:hostcaps_platform_tests> $<TARGET_FILE:hostcaps-report>
          ${CMAKE_SIZEOF_VOID_P} -- ${CMAKE_CROSSCOMPILING_EMULATOR})
set_tests_properties(windows_display_under_xvfb PROPERTIES SKIP_RETURN_CODE 77 RUN_SERIAL TRUE TIMEOUT 120)

# The wheel (scripts/windows_wheel.py) of this build's package folder, made
# into a scratch folder: name and tag, contents, RECORD, the libraries in it,
# and pip's view of its platform.
add_test(NAME windows_wheel
  COMMAND ${HOSTCAPS_HOST_PYTHON} ${HOSTCAPS_WINDOWS_CHECKS}/wheel_check.py
          ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${CMAKE_SIZEOF_VOID_P} ${CMAKE_OBJDUMP}
          -- ${CMAKE_CROSSCOMPILING_EMULATOR})
set_tests_properties(windows_wheel PROPERTIES TIMEOUT 120)

# Libraries planted beside a program under the names of the system libraries
# hostcaps loads (planted/planted_dll.c, one build per name, each with the
# entries looked up in it and fake results), and the program that checks
# none of them is mapped: in a folder of their own, with WINEDLLOVERRIDES
# telling Wine to prefer a library found beside the program to its own, as
# Windows would for a bare name.
set(HOSTCAPS_PLANTED_DIR ${CMAKE_CURRENT_BINARY_DIR}/planted)
add_executable(hostcaps_planted_dll_tests ${CMAKE_CURRENT_LIST_DIR}/planted/planted_dll_test.cpp)
target_link_libraries(hostcaps_planted_dll_tests PRIVATE hostcaps_test_support GTest::gtest GTest::gtest_main)
target_compile_definitions(hostcaps_planted_dll_tests PRIVATE ${HOSTCAPS_TEST_DEFINITIONS})
set_target_properties(hostcaps_planted_dll_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${HOSTCAPS_PLANTED_DIR})
set(HOSTCAPS_PLANTED_OVERRIDES "")
foreach(planted user32 shcore dxgi ddraw setupapi powrprof PDH)
  string(TOUPPER ${planted} upper)
  add_library(hostcaps_planted_${planted} MODULE ${CMAKE_CURRENT_LIST_DIR}/planted/planted_dll.c)
  target_compile_definitions(hostcaps_planted_${planted} PRIVATE PLANTED_${upper})
  set_target_properties(hostcaps_planted_${planted} PROPERTIES
    PREFIX "" OUTPUT_NAME ${planted} LIBRARY_OUTPUT_DIRECTORY ${HOSTCAPS_PLANTED_DIR})
  # The entries by their plain names, as the system's have them (no @N on i686).
  target_link_options(hostcaps_planted_${planted} PRIVATE -Wl,--kill-at)
  add_dependencies(hostcaps_planted_dll_tests hostcaps_planted_${planted})
  string(TOLOWER ${planted} lower)
  list(APPEND HOSTCAPS_PLANTED_OVERRIDES ${lower})
endforeach()
list(JOIN HOSTCAPS_PLANTED_OVERRIDES "," HOSTCAPS_PLANTED_OVERRIDES)
gtest_discover_tests(hostcaps_planted_dll_tests DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "WINEDLLOVERRIDES=${HOSTCAPS_PLANTED_OVERRIDES}=n,b")

# hostcaps-report.exe with the plants beside it (the probe library too):
# none is mapped. user32.dll, setupapi.dll and powrprof.dll are left out:
# Wine's own libraries load user32.dll and setupapi.dll by name (delay-loaded
# imports), from beside the program when told to prefer what lies there,
# whoever loads them first (Windows maps both from its known libraries).
add_test(NAME hostcaps_report_with_planted_libraries
  COMMAND ${HOSTCAPS_HOST_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/planted_report_check.py
          $<TARGET_FILE:hostcaps-report> ${HOSTCAPS_PLANTED_DIR} shcore dxgi ddraw PDH
          -- ${CMAKE_CROSSCOMPILING_EMULATOR})
set_tests_properties(hostcaps_report_with_planted_libraries PROPERTIES TIMEOUT 120)
