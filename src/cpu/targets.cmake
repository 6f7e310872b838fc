# The feature-probe library, placed beside the extension in the package
# folder, and the cpuid-replay tool.
add_library(FeatProbe MODULE
  ${CMAKE_SOURCE_DIR}/src/featprobe/featprobe.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/processor.cpp)
target_include_directories(FeatProbe PRIVATE ${CMAKE_SOURCE_DIR}/src)
set_target_properties(FeatProbe PROPERTIES
  PREFIX ""
  OUTPUT_NAME FeatProbe
  LIBRARY_OUTPUT_DIRECTORY ${HOSTCAPS_PACKAGE_DIR})
if(WIN32)
  set_target_properties(FeatProbe PROPERTIES SUFFIX ".dll")
else()
  set_target_properties(FeatProbe PROPERTIES SUFFIX ".so")
endif()
add_dependencies(_hostcaps FeatProbe)

add_executable(cpuid-replay ${CMAKE_SOURCE_DIR}/src/tools/cpuid_replay.cpp)
target_link_libraries(cpuid-replay PRIVATE hostcaps_core)
set_target_properties(cpuid-replay PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# Where the time of one snapshot goes (run by bench/bench_cpu.py).
add_executable(cpu-timing ${CMAKE_SOURCE_DIR}/src/cpu/bench/cpu_timing.cpp)
target_link_libraries(cpu-timing PRIVATE hostcaps_core)
set_target_properties(cpu-timing PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
