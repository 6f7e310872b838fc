# A stand-in for NVIDIA's management library, loaded by path in the adapter
# memory tests.
add_library(hostcaps_fake_nvml MODULE ${CMAKE_CURRENT_LIST_DIR}/fake_nvml.c)
set_target_properties(hostcaps_fake_nvml PROPERTIES C_VISIBILITY_PRESET default)
add_dependencies(hostcaps_platform_tests hostcaps_fake_nvml)
target_compile_definitions(hostcaps_platform_tests PRIVATE
  HOSTCAPS_FAKE_NVML="$<TARGET_FILE:hostcaps_fake_nvml>")
