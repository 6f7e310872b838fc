# Windows-only parts of the build, included by CMakeLists.txt when WIN32.
include_guard(GLOBAL)

# The platform services' system library beyond kernel32: the registry
# (advapi32). ddraw.dll is loaded at the first display query.
target_link_libraries(hostcaps_platform PUBLIC advapi32)

# FARPROC is INT_PTR (WINAPI*)() in the SDK: every GetProcAddress result is
# cast to the entry's real type (and the tests' built-in exports the other
# way), which GCC's -Wcast-function-type reports for each cast. The casts
# are the loader's contract, so the warning is off for the Windows build.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-Wno-cast-function-type)
  target_compile_options(hostcaps_platform PRIVATE -Wno-cast-function-type)
endif()
