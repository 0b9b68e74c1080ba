# rig_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable per subsystem suite, registered with CTest.
function(rig_add_test name)
  if(NOT RIG_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE RIG_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             RIG_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()

# rig_add_benchmark(<name> SOURCES <files...> LIBS <targets...>)
function(rig_add_benchmark name)
  if(NOT RIG_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()

# rig_test_runs_programs(<test target>)
# For tests that run the two analysis programs as child processes: builds
# them first and passes their paths as PROFILE_ANALYSER_EXE and
# BLOCK_ANALYSER_EXE.
function(rig_test_runs_programs name)
  if(NOT TARGET ${name})
    return()
  endif()
  add_dependencies(${name} profile-analyser block-analyser)
  target_compile_definitions(${name} PRIVATE PROFILE_ANALYSER_EXE="$<TARGET_FILE:profile-analyser>"
                                             BLOCK_ANALYSER_EXE="$<TARGET_FILE:block-analyser>")
endfunction()
