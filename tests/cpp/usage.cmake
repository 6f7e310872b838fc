# Native tests of the process-usage subsystem and its performance-data seam.
file(GLOB HOSTCAPS_USAGE_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/cpp/usage/*.cpp)
add_executable(hostcaps_usage_tests ${HOSTCAPS_USAGE_TEST_SOURCES})
target_link_libraries(hostcaps_usage_tests PRIVATE hostcaps_core GTest::gtest GTest::gtest_main)
gtest_discover_tests(hostcaps_usage_tests DISCOVERY_TIMEOUT 60)
