# kelvor_add_test(NAME SOURCES src... [LIBS lib...] [RESOURCE_LOCK name])
# One GoogleTest program; each of its tests becomes a CTest test. On Windows
# the program runs under Wine (CMAKE_CROSSCOMPILING_EMULATOR). Tests that
# share a RESOURCE_LOCK run one at a time, beside the others.
if(WIN32)
  set(KELVOR_TEST_PLATFORM wsock32)

  # The build's own Wine prefix, named in the emulator command itself so that
  # test discovery never makes one in the home folder. tests/wine/wine_run.sh
  # makes the prefix on first use and keeps the wineserver off ctest's pipes.
  set(KELVOR_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  set(KELVOR_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/wine/wine_run.sh)
  set(KELVOR_WINE_ENV env WINEPREFIX=${KELVOR_WINEPREFIX} WINEDEBUG=-all)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KELVOR_WINE_ENV} ${KELVOR_WINE_RUN})
  # Tests that run Wine in this prefix require this fixture: one wineserver
  # for the whole run, started (under ctest's DISPLAY) and stopped by ctest.
  set(KELVOR_WINE_FIXTURE wine_server)
  add_test(NAME wine_server_start COMMAND ${KELVOR_WINE_ENV} ${KELVOR_WINE_RUN} --start-server)
  add_test(NAME wine_server_stop COMMAND ${KELVOR_WINE_ENV} ${KELVOR_WINE_RUN} --stop-server)
  set_tests_properties(wine_server_start PROPERTIES FIXTURES_SETUP ${KELVOR_WINE_FIXTURE} TIMEOUT 120)
  set_tests_properties(wine_server_stop PROPERTIES FIXTURES_CLEANUP ${KELVOR_WINE_FIXTURE} TIMEOUT 60)
  # The end-to-end tests' own prefix, made once by the fixture e2e_wine_prefix
  # (tests/e2e/windows); each of them runs on a copy of it.
  set(KELVOR_E2E_WINE_PREFIX ${CMAKE_BINARY_DIR}/tests/e2e/windows/prefix-template)
else()
  set(KELVOR_TEST_PLATFORM posix_platform)
  set(KELVOR_WINE_FIXTURE "")
endif()

include(GoogleTest)

function(kelvor_add_test name)
  cmake_parse_arguments(ARG "" "RESOURCE_LOCK" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main)
  # A hung test fails in two minutes rather than ctest's default 25.
  set(properties TIMEOUT 120)
  if(WIN32)
    list(APPEND properties FIXTURES_REQUIRED ${KELVOR_WINE_FIXTURE})
  endif()
  if(ARG_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES ${properties})
endfunction()
