# Windows-only parts of the platform suite: the probe library beside the
# test program (the probe test points the module path at this folder), and
# the checks of the module's and the probe library's import and export
# tables.
add_dependencies(hostcaps_platform_tests FeatProbe)
add_custom_command(TARGET hostcaps_platform_tests POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:FeatProbe> $<TARGET_FILE_DIR:hostcaps_platform_tests>/)
