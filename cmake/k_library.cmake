# k_library(NAME <name> [DEPS <targets>...] [TEST_DEPS <targets>...] [BENCH_DEPS <targets>...]
#           [BENCH_PEERS <pkg-config modules>...] [BENCH_HEADERS <headers>...])
#
# One static library per folder. Sources are found by name below the calling folder:
#   *_test.cc            -> <name>_test, one GoogleTest executable registered with CTest
#   testing/*.cc         -> <name>_testing, helpers that this and other libraries' tests link
#   *_bench.cc           -> <name>_bench, one Google Benchmark executable (run by hand)
#   testing/bench_*.cc   -> <name>_bench_peers, the code that drives the benchmarks' peers, built with <name>_bench
#                           and linked by this and other libraries' benchmarks
#   *_fuzz.cc            -> one libFuzzer executable each, named after the file, built only with K_FUZZ
#   main.cc              -> left out: a program's entry, built by the folder's own add_executable
#   every other *.cc     -> <name>
# The include root is the repository root. Tests and test helpers are built when GoogleTest is found.
# The benchmark is built when Google Benchmark is found (K_BENCH), and only with its peers: the pkg-config
# modules of BENCH_PEERS, the header-only libraries of BENCH_HEADERS and the targets of BENCH_DEPS. Without one
# of them it is left out, and the configure says which is missing.

# K_FUZZ: build the fuzz targets: compiled by g++, linked with clang's libFuzzer runtime, in a build of their
# own (docs/BUILDING.md).
option(K_FUZZ "build the libFuzzer targets (*_fuzz.cc)" OFF)
if(K_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    message(FATAL_ERROR "K_FUZZ builds with g++ and clang's libFuzzer runtime")
  endif()
  find_program(K_CLANG clang++ REQUIRED)
  execute_process(COMMAND ${K_CLANG} -print-file-name=libclang_rt.fuzzer-x86_64.a
                  OUTPUT_VARIABLE K_LIBFUZZER OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT EXISTS "${K_LIBFUZZER}")
    message(FATAL_ERROR "libFuzzer runtime not found (install libclang-rt-14-dev)")
  endif()
  set(K_FUZZ_COVERAGE -fsanitize-coverage=trace-pc,trace-cmp)
  # libFuzzer reads g++'s per-block callbacks as 8-bit counters, one per hashed block address. Its own
  # definition of that callback only reports that it is unsupported, so this one must be linked first.
  file(WRITE ${CMAKE_BINARY_DIR}/k_fuzz_coverage.cc [=[
#include <cstddef>
#include <cstdint>
extern "C" void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);
alignas(64) static uint8_t k_counters[1 << 16];
extern "C" __attribute__((no_sanitize_address)) void __sanitizer_cov_trace_pc() {
  auto pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  ++k_counters[(pc ^ (pc >> 16)) & 0xFFFF];
}
__attribute__((constructor)) static void k_register_counters() {
  __sanitizer_cov_8bit_counters_init(k_counters, k_counters + sizeof k_counters);
}
// g++ also traces floating-point comparisons, which libFuzzer does not use.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
]=])
  add_library(k_fuzz_coverage OBJECT ${CMAKE_BINARY_DIR}/k_fuzz_coverage.cc)
endif()
# k_tests builds every test executable and nothing else: what the sanitizer runs of scripts/test.sh need.
add_custom_target(k_tests)
# Every test executable prints the stack of a fatal signal before dying of it (cmake/k_fatal_signal_trace.cc).
add_library(k_fatal_signal_trace OBJECT ${PROJECT_SOURCE_DIR}/cmake/k_fatal_signal_trace.cc)

# K_TEST_SHARDS: how CTest runs each test executable. 0: one CTest test per test case, found by listing the
# executable's cases. N: N CTest tests per executable, each running every Nth of its cases in one process
# (cmake/k_test_shard.sh); death tests then re-run the executable for their child ("threadsafe"). Why the test
# command shards: docs/BUILDING.md.
set(K_TEST_SHARDS 0 CACHE STRING "CTest tests per test executable; 0 means one per test case")
# Every test runs with SDL held to its X11 video driver. Left to choose, SDL falls back to a driver that draws
# nowhere when the X display cannot be reached, and a window test then fails later and elsewhere (a window
# without Vulkan support); held, SDL's start fails and says so.
set(K_TEST_ENVIRONMENT "SDL_VIDEODRIVER=x11")

# Test, benchmark and test-helper code keeps line tables only (-g1); test code (not the libraries it tests, not
# the benchmarks) is optimised lightly (-Og) in optimised builds. Why: docs/BUILDING.md.
set(K_TEST_DEBUG_INFO $<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
set(K_TEST_OPTIMISATION $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-Og>)

# k_generated_target(<target> <variable>): sets <variable> to the object library that builds <target>'s generated
# files (embedded data, shader headers, tables), made and linked into <target> on first use. Generated sources
# go there rather than into <target> itself: CMake runs a target's custom commands only after every library the
# target links, and compiles none of its sources before its custom commands, so the libraries would compile one
# layer after another (the UI toolkit's sources waiting for the database's link) instead of side by side. The
# object library links nothing, so its commands wait only for the tools they run.
function(k_generated_target target variable)
  set(generated ${target}_generated)
  if(NOT TARGET ${generated})
    add_library(${generated} OBJECT)
    # It may hold headers only (shaders).
    set_target_properties(${generated} PROPERTIES LINKER_LANGUAGE CXX)
    target_link_libraries(${target} PRIVATE ${generated})
  endif()
  set(${variable} ${generated} PARENT_SCOPE)
endfunction()

# k_test_program(<test executable> <program> <macro>): for a test that starts one of the build's programs. The
# test's sources get the program's path as the string macro <macro>, and linking the test builds the program
# first. Only the link waits for it: with add_dependencies every source of the test would wait until the program
# is linked, after all the libraries it links, which made those sources the build's tail on many cores.
function(k_test_program test program macro)
  target_compile_definitions(${test} PRIVATE ${macro}="$<TARGET_FILE:${program}>")
  set_property(TARGET ${test} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${program}>)
endfunction()

# k_bench_peers(<peers var> <missing var> <name> <modules> <headers> <targets>): finds a benchmark's peers.
# Sets <peers var> to the targets that give the found modules and headers, <missing var> to what is not there.
function(k_bench_peers peers_var missing_var name modules headers targets)
  set(peers "")
  set(missing "")
  foreach(module ${modules})
    string(MAKE_C_IDENTIFIER "K_${name}_BENCH_${module}" prefix)
    pkg_check_modules(${prefix} QUIET IMPORTED_TARGET ${module})
    if(${prefix}_FOUND)
      list(APPEND peers PkgConfig::${prefix})
    else()
      list(APPEND missing ${module})
    endif()
  endforeach()
  foreach(header ${headers})
    string(MAKE_C_IDENTIFIER "K_BENCH_HEADER_${header}" dir)
    find_path(${dir} ${header})
    if(${dir})
      string(MAKE_C_IDENTIFIER "k_${name}_bench_${header}" target)
      add_library(${target} INTERFACE)
      target_include_directories(${target} SYSTEM INTERFACE ${${dir}})
      list(APPEND peers ${target})
    else()
      list(APPEND missing ${header})
    endif()
  endforeach()
  foreach(target ${targets})
    if(NOT TARGET ${target})
      list(APPEND missing ${target})
    endif()
  endforeach()
  set(${peers_var} ${peers} PARENT_SCOPE)
  set(${missing_var} ${missing} PARENT_SCOPE)
endfunction()

function(k_library)
  cmake_parse_arguments(K "" "NAME" "DEPS;TEST_DEPS;BENCH_DEPS;BENCH_PEERS;BENCH_HEADERS" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  set(lib_sources "")
  set(test_sources "")
  set(testing_sources "")
  set(bench_sources "")
  set(fuzz_sources "")
  set(bench_peer_sources "")
  foreach(src ${all_sources})
    if(src MATCHES "_test\\.cc$")
      list(APPEND test_sources ${src})
    elseif(src MATCHES "_bench\\.cc$")
      list(APPEND bench_sources ${src})
    elseif(src MATCHES "_fuzz\\.cc$")
      list(APPEND fuzz_sources ${src})
    elseif(src MATCHES "/main\\.cc$")
      # a program's entry
    elseif(src MATCHES "/testing/bench_[^/]*\\.cc$")
      list(APPEND bench_peer_sources ${src})
    elseif(src MATCHES "/testing/[^/]*\\.cc$")
      list(APPEND testing_sources ${src})
    else()
      list(APPEND lib_sources ${src})
    endif()
  endforeach()

  if(lib_sources)
    add_library(${K_NAME} STATIC ${lib_sources})
    target_include_directories(${K_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${K_NAME} PUBLIC ${K_DEPS})
  else()
    add_library(${K_NAME} INTERFACE)
    target_include_directories(${K_NAME} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${K_NAME} INTERFACE ${K_DEPS})
  endif()

  if(testing_sources AND TARGET GTest::gtest)
    add_library(${K_NAME}_testing STATIC ${testing_sources})
    target_link_libraries(${K_NAME}_testing PUBLIC ${K_NAME} GTest::gtest GTest::gmock)
    target_compile_options(${K_NAME}_testing PRIVATE ${K_TEST_DEBUG_INFO} ${K_TEST_OPTIMISATION})
  endif()

  set(want_tests TRUE)
  if(NOT TARGET GTest::gtest OR (K_TEST_LIBS AND NOT K_NAME IN_LIST K_TEST_LIBS))
    set(want_tests FALSE)
  endif()
  if(test_sources AND want_tests)
    add_executable(${K_NAME}_test ${test_sources} $<TARGET_OBJECTS:k_fatal_signal_trace>)
    target_link_libraries(${K_NAME}_test PRIVATE ${K_NAME} ${K_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    if(TARGET ${K_NAME}_testing)
      target_link_libraries(${K_NAME}_test PRIVATE ${K_NAME}_testing)
    endif()
    target_compile_options(${K_NAME}_test PRIVATE ${K_TEST_DEBUG_INFO} ${K_TEST_OPTIMISATION})
    # GoogleTest and fmt parsed once per executable, not in every source; not in a unity build, where it cost
    # more than it saved (docs/BUILDING.md).
    if(NOT CMAKE_UNITY_BUILD)
      target_precompile_headers(${K_NAME}_test PRIVATE <gtest/gtest.h> <fmt/format.h>)
    endif()
    # Position-dependent: it starts in half the time under AddressSanitizer (docs/BUILDING.md). The tests do
    # not depend on address randomisation.
    target_link_options(${K_NAME}_test PRIVATE -no-pie)
    add_dependencies(k_tests ${K_NAME}_test)
    if(K_TEST_SHARDS GREATER 0)
      math(EXPR last_shard "${K_TEST_SHARDS} - 1")
      foreach(shard RANGE ${last_shard})
        set(test_name ${K_NAME}_test.shard${shard})
        add_test(NAME ${test_name}
                 COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/k_test_shard.sh ${K_TEST_SHARDS} ${shard}
                         $<TARGET_FILE:${K_NAME}_test> --gtest_death_test_style=threadsafe)
        set_tests_properties(${test_name} PROPERTIES LABELS ${K_NAME} ENVIRONMENT ${K_TEST_ENVIRONMENT})
      endforeach()
    else()
      gtest_discover_tests(${K_NAME}_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                           PROPERTIES LABELS ${K_NAME} ENVIRONMENT ${K_TEST_ENVIRONMENT})
    endif()
  endif()

  if(K_FUZZ AND lib_sources)
    target_compile_options(${K_NAME} PRIVATE ${K_FUZZ_COVERAGE})
  endif()
  if(K_FUZZ)
    foreach(src ${fuzz_sources})
      get_filename_component(fuzz_name ${src} NAME_WE)
      add_executable(${fuzz_name} ${src} $<TARGET_OBJECTS:k_fuzz_coverage>)
      target_compile_options(${fuzz_name} PRIVATE ${K_FUZZ_COVERAGE})
      # A target may build its input on the library's test helpers (an in-memory file layer, say).
      if(TARGET ${K_NAME}_testing)
        target_link_libraries(${fuzz_name} PRIVATE ${K_NAME}_testing)
      endif()
      target_link_libraries(${fuzz_name} PRIVATE ${K_NAME} -Wl,--allow-multiple-definition ${K_LIBFUZZER})
    endforeach()
  endif()

  if(bench_sources AND K_BENCH)
    k_bench_peers(peers missing ${K_NAME} "${K_BENCH_PEERS}" "${K_BENCH_HEADERS}" "${K_BENCH_DEPS}")
    if(missing)
      list(JOIN missing ", " missing)
      message(STATUS "${K_NAME}_bench is not built, missing: ${missing}")
    else()
      if(bench_peer_sources)
        add_library(${K_NAME}_bench_peers STATIC ${bench_peer_sources})
        target_link_libraries(${K_NAME}_bench_peers PUBLIC ${K_NAME} ${peers})
        target_compile_options(${K_NAME}_bench_peers PRIVATE ${K_TEST_DEBUG_INFO})
      endif()
      add_executable(${K_NAME}_bench ${bench_sources})
      target_link_libraries(${K_NAME}_bench PRIVATE ${K_NAME} ${K_BENCH_DEPS} ${peers} benchmark::benchmark
                            benchmark::benchmark_main)
      if(TARGET ${K_NAME}_bench_peers)
        target_link_libraries(${K_NAME}_bench PRIVATE ${K_NAME}_bench_peers)
      endif()
      target_compile_options(${K_NAME}_bench PRIVATE ${K_TEST_DEBUG_INFO})
    endif()
  endif()
endfunction()
