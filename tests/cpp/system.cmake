# Native tests of the system snapshots and the display services behind them.
file(GLOB HOSTCAPS_SYSTEM_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/cpp/system/*.cpp)
add_executable(hostcaps_system_tests ${HOSTCAPS_SYSTEM_TEST_SOURCES})
target_link_libraries(hostcaps_system_tests PRIVATE hostcaps_core GTest::gtest GTest::gtest_main)

# A stand-in for NVIDIA's management library, loaded by path in the tests.
add_library(hostcaps_fake_nvml MODULE ${CMAKE_SOURCE_DIR}/tests/cpp/system/fake_nvml.c)
set_target_properties(hostcaps_fake_nvml PROPERTIES C_VISIBILITY_PRESET default)
add_dependencies(hostcaps_system_tests hostcaps_fake_nvml)
target_compile_definitions(hostcaps_system_tests PRIVATE
  HOSTCAPS_FAKE_NVML="$<TARGET_FILE:hostcaps_fake_nvml>")
gtest_discover_tests(hostcaps_system_tests DISCOVERY_TIMEOUT 60)
