# Runs one benchmark program once, briefly, as the CTest entry
# bench.<library>.<program> (see yq_benchmark_test in YqLibrary.cmake):
#
#   cmake -DPROGRAM=<program> -DOUT=<results.json> -P RunBenchmark.cmake
#
# The program runs with YQ_BENCH_BRIEF=1 (set by the entry: the benchmarks
# whose full run takes long take fewer iterations or smaller inputs) and a
# short minimum time for every case without fixed iterations; its console
# output is shown as it comes. The run fails when the program ends other
# than with 0 (a crash, a failed check of its own), when it ran no case, or
# when a case stopped with an error (state.SkipWithError, which alone leaves
# the exit code 0), read from the program's JSON results.
if(NOT PROGRAM OR NOT OUT)
  message(FATAL_ERROR "usage: cmake -DPROGRAM=<program> -DOUT=<results.json> -P RunBenchmark.cmake")
endif()

file(REMOVE ${OUT})
execute_process(COMMAND ${PROGRAM} --benchmark_min_time=0.01 --benchmark_out=${OUT} --benchmark_out_format=json
                RESULT_VARIABLE rc)
if(NOT rc STREQUAL "0")
  message(FATAL_ERROR "${PROGRAM} ended with ${rc}")
endif()
if(NOT EXISTS ${OUT})
  message(FATAL_ERROR "${PROGRAM} wrote no results to ${OUT}")
endif()

file(READ ${OUT} results)
string(JSON cases ERROR_VARIABLE json_error LENGTH "${results}" benchmarks)
if(json_error)
  message(FATAL_ERROR "${OUT}: ${json_error}")
endif()
if(cases EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ran no benchmark")
endif()

set(failed "")
math(EXPR last "${cases} - 1")
foreach(i RANGE ${last})
  string(JSON errored ERROR_VARIABLE missing GET "${results}" benchmarks ${i} error_occurred)
  if(NOT missing AND errored)
    string(JSON name GET "${results}" benchmarks ${i} name)
    string(JSON why ERROR_VARIABLE no_message GET "${results}" benchmarks ${i} error_message)
    list(APPEND failed "${name}: ${why}")
  endif()
endforeach()
if(failed)
  list(JOIN failed "\n  " failed)
  message(FATAL_ERROR "benchmark cases that failed:\n  ${failed}")
endif()
message(STATUS "${cases} benchmark results, none failed")
