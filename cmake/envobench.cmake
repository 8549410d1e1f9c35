# envobench_test(NAME SOURCES... LIBS ...): one GoogleTest executable whose cases
# are registered with CTest one by one. Tests find the reference vectors and the
# built programs through compile definitions, so they run from any directory.
function(envobench_test name)
  if(NOT ENVOBENCH_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    ENVOBENCH_VECTORS_DIR="${ENVOBENCH_VECTORS_DIR}"
    ENVOBENCH_BINARY_DIR="${CMAKE_BINARY_DIR}"
    ENVOBENCH_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# envobench_benchmark(NAME SOURCES... LIBS ...): a Google Benchmark executable.
function(envobench_benchmark name)
  if(NOT ENVOBENCH_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
