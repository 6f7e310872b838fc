# Processor identification tests, with the feature-probe libraries they load.
file(GLOB HOSTCAPS_CPU_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/cpp/cpu/*.cpp)
add_executable(hostcaps_cpu_tests ${HOSTCAPS_CPU_TEST_SOURCES})
target_link_libraries(hostcaps_cpu_tests PRIVATE hostcaps_core GTest::gtest GTest::gtest_main ${CMAKE_DL_LIBS})
target_include_directories(hostcaps_cpu_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/cpp/cpu)

set(HOSTCAPS_CPU_PROBE_DIR ${CMAKE_BINARY_DIR}/cpu_test_probes)
set(HOSTCAPS_CPU_PROBE_KINDS alternate word0zero noexport contract)
set(kind_number 0)
foreach(kind ${HOSTCAPS_CPU_PROBE_KINDS})
  math(EXPR kind_number "${kind_number} + 1")
  add_library(cpu_test_probe_${kind} MODULE ${CMAKE_SOURCE_DIR}/tests/cpp/cpu/probes/test_probe.c)
  target_include_directories(cpu_test_probe_${kind} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_compile_definitions(cpu_test_probe_${kind} PRIVATE PROBE_KIND=${kind_number})
  set_target_properties(cpu_test_probe_${kind} PROPERTIES
    PREFIX "" OUTPUT_NAME FeatProbe SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY ${HOSTCAPS_CPU_PROBE_DIR}/${kind})
  add_dependencies(hostcaps_cpu_tests cpu_test_probe_${kind})
endforeach()
# A folder without any probe library.
file(MAKE_DIRECTORY ${HOSTCAPS_CPU_PROBE_DIR}/missing)

target_compile_definitions(hostcaps_cpu_tests PRIVATE
  HOSTCAPS_CPU_PROBE_DIR="${HOSTCAPS_CPU_PROBE_DIR}"
  HOSTCAPS_FEATPROBE_PATH="$<TARGET_FILE:FeatProbe>"
  HOSTCAPS_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
add_dependencies(hostcaps_cpu_tests FeatProbe)
gtest_discover_tests(hostcaps_cpu_tests DISCOVERY_TIMEOUT 60)
