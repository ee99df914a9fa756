# yq_library(NAME <target> [DEPS <targets...>] [PRIVATE_DEPS <targets...>] [TEST_DEPS <targets...>])
#
# A library of this project lives in one folder with include/, src/ and tests/.
# Sources are picked up from src/ (recursively), tests from tests/ (recursively,
# files named <unit>_test.cpp with the unit's name in snake_case, plus helpers
# in tests/support/), and benchmarks from bench/ (each *.cpp its own program).
function(yq_library)
  cmake_parse_arguments(ARG "" "NAME" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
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
      gtest_discover_tests(${ARG_NAME}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
    endif()
  endif()

  if(YQ_BUILD_BENCHMARKS)
    file(GLOB benches CONFIGURE_DEPENDS ${dir}/bench/*.cpp)
    foreach(b ${benches})
      get_filename_component(bname ${b} NAME_WE)
      add_executable(${ARG_NAME}_${bname} ${b})
      target_link_libraries(${ARG_NAME}_${bname} PRIVATE ${ARG_NAME} ${ARG_TEST_DEPS} benchmark::benchmark)
    endforeach()
  endif()
endfunction()
