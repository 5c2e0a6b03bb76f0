# kelvor_add_test(NAME SOURCES src... [LIBS lib...])
# One GoogleTest program; each of its tests becomes a CTest test. On Windows
# the program runs under Wine (CMAKE_CROSSCOMPILING_EMULATOR).
if(WIN32)
  set(KELVOR_TEST_PLATFORM wsock32)
else()
  set(KELVOR_TEST_PLATFORM posix_platform)
endif()

include(GoogleTest)

function(kelvor_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()
