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
  set_property(GLOBAL APPEND PROPERTY ENVOBENCH_BENCHMARK_TARGETS ${name})
endfunction()

# envobench_benchmark_list(): the target `benchmarks`, which builds every
# benchmark, and benchmarks.txt in the build directory, naming each benchmark
# program's path one a line (scripts/bench.sh runs them). Called once, after
# every benchmark is defined.
function(envobench_benchmark_list)
  if(NOT ENVOBENCH_BENCHMARKS)
    return()
  endif()
  get_property(names GLOBAL PROPERTY ENVOBENCH_BENCHMARK_TARGETS)
  add_custom_target(benchmarks)
  set(paths)
  foreach(name IN LISTS names)
    add_dependencies(benchmarks ${name})
    list(APPEND paths "$<TARGET_FILE:${name}>")
  endforeach()
  list(JOIN paths "\n" lines)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/benchmarks.txt CONTENT "${lines}\n")
endfunction()
