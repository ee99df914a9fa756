# Benchmark programs: every bench/<program>.cpp of a library is a Google
# Benchmark program <library>_<program>. Each links yq_bench_brief
# (cmake/bench/yq_bench_brief.hpp) and runs once, briefly, as the CTest entry
# bench.<library>.<program> (cmake/RunBenchmark.cmake): every case a few
# iterations, the whole set in half a minute or so; a case that stops with an
# error, a crash or an exit other than 0 fails the entry. Run by hand, a
# program measures at its full sizes.
if(YQ_BUILD_BENCHMARKS AND NOT TARGET yq_bench_brief)
  add_library(yq_bench_brief INTERFACE)
  target_include_directories(yq_bench_brief INTERFACE ${CMAKE_CURRENT_LIST_DIR}/bench)
endif()

# yq_benchmark_test(<library> <program> <target>): the CTest entry of a
# benchmark program made outside yq_library.
function(yq_benchmark_test library program target)
  if(NOT YQ_BUILD_TESTS)
    return()
  endif()
  add_test(NAME bench.${library}.${program}
           COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}>
                   -DOUT=${CMAKE_CURRENT_BINARY_DIR}/bench.${library}.${program}.json -P
                   ${YQ_RUN_BENCHMARK_SCRIPT})
  set_tests_properties(bench.${library}.${program} PROPERTIES TIMEOUT 300 ENVIRONMENT YQ_BENCH_BRIEF=1)
endfunction()
set(YQ_RUN_BENCHMARK_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/RunBenchmark.cmake)

# yq_library(NAME <target> [DEPS <targets...>] [PRIVATE_DEPS <targets...>] [TEST_DEPS <targets...>]
#            [JACK_TESTS <gtest filter>])
#
# A library of this project lives in one folder with include/, src/ and tests/.
# Sources are picked up from src/ (recursively), tests from tests/ (recursively,
# files named <unit>_test.cpp with the unit's name in snake_case, plus helpers
# in tests/support/), benchmarks from bench/ (each *.cpp its own program, see
# above) and fuzz targets from fuzz/ (see below). The tests JACK_TESTS matches
# start a private JACK server: ctest runs them one at a time (resource
# "jack"), since every JACK client and server of a user shares libjack's
# metadata database, which servers starting and ending at once damage.
function(yq_library)
  cmake_parse_arguments(ARG "" "NAME;JACK_TESTS" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/src/*.cpp ${dir}/src/*.c ${dir}/src/*.S)
  if(srcs)
    add_library(${ARG_NAME} ${srcs})
    target_include_directories(${ARG_NAME} PUBLIC ${dir}/include PRIVATE ${dir}/src)
    target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} Threads::Threads PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${ARG_NAME} INTERFACE)
    target_include_directories(${ARG_NAME} INTERFACE ${dir}/include)
    target_link_libraries(${ARG_NAME} INTERFACE ${ARG_DEPS} Threads::Threads)
  endif()

  if(YQ_BUILD_TESTS)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${dir}/tests/*_test.cpp ${dir}/tests/support/*.cpp)
    if(tests)
      add_executable(${ARG_NAME}_tests ${tests})
      target_include_directories(${ARG_NAME}_tests PRIVATE ${dir}/tests ${dir}/src)
      target_link_libraries(${ARG_NAME}_tests PRIVATE ${ARG_NAME} ${ARG_TEST_DEPS} GTest::gmock GTest::gtest_main)
      if(ARG_JACK_TESTS)
        gtest_discover_tests(${ARG_NAME}_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "-${ARG_JACK_TESTS}"
                             PROPERTIES TIMEOUT 300)
        gtest_discover_tests(${ARG_NAME}_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "${ARG_JACK_TESTS}"
                             PROPERTIES TIMEOUT 300 RESOURCE_LOCK jack)
      else()
        gtest_discover_tests(${ARG_NAME}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
      endif()
    endif()
  endif()

  if(YQ_BUILD_BENCHMARKS)
    file(GLOB benches CONFIGURE_DEPENDS ${dir}/bench/*.cpp)
    foreach(b ${benches})
      get_filename_component(bname ${b} NAME_WE)
      add_executable(${ARG_NAME}_${bname} ${b})
      target_link_libraries(${ARG_NAME}_${bname} PRIVATE ${ARG_NAME} ${ARG_TEST_DEPS} yq_bench_brief
                                                         benchmark::benchmark)
      yq_benchmark_test(${ARG_NAME} ${bname} ${ARG_NAME}_${bname})
    endforeach()
  endif()

  # Fuzz targets: every fuzz/<target>.cpp defines LLVMFuzzerTestOneInput and
  # keeps its seeds in fuzz/corpus/<target>/. The fuzz preset
  # (YQ_BUILD_FUZZERS) links each with libFuzzer; the test build links each
  # with a main that replays its seed corpus, run as the test
  # fuzz_replay.<library>.<target>.
  file(GLOB fuzzers CONFIGURE_DEPENDS ${dir}/fuzz/*.cpp)
  set(fuzz_deps ${ARG_NAME})
  foreach(d ${ARG_TEST_DEPS})
    if(TARGET ${d})
      list(APPEND fuzz_deps ${d})
    endif()
  endforeach()
  foreach(f ${fuzzers})
    get_filename_component(fname ${f} NAME_WE)
    set(exe ${ARG_NAME}_fuzz_${fname})
    if(YQ_BUILD_FUZZERS)
      add_executable(${exe} ${f})
      target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
    elseif(YQ_BUILD_TESTS)
      add_executable(${exe} ${f} ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
      add_test(NAME fuzz_replay.${ARG_NAME}.${fname} COMMAND ${exe} ${dir}/fuzz/corpus/${fname})
      set_tests_properties(fuzz_replay.${ARG_NAME}.${fname} PROPERTIES TIMEOUT 300)
    else()
      continue()
    endif()
    target_include_directories(${exe} PRIVATE ${dir}/src ${dir}/fuzz)
    target_link_libraries(${exe} PRIVATE ${fuzz_deps})
  endforeach()
endfunction()
