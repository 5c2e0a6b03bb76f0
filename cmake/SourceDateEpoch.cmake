# The one time that the build writes into its output (kelvor.exe's PE time
# stamp, the times inside the .deb), so that two builds of one commit give the
# same bytes wherever and whenever they run: SOURCE_DATE_EPOCH where the
# builder sets it; else the last commit's time; else, in a source tree that
# is no git checkout (a tarball), the time of CMakeLists.txt, which a tarball
# made by git archive gives as the commit's time.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(KELVOR_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
  set(epoch_origin "SOURCE_DATE_EPOCH")
else()
  find_package(Git QUIET)
  set(toplevel "")
  if(GIT_EXECUTABLE)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel --absolute-git-dir
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      OUTPUT_VARIABLE git_dirs OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_status)
    if(git_status EQUAL 0)
      string(REPLACE "\n" ";" git_dirs "${git_dirs}")
      list(GET git_dirs 0 toplevel)
      list(GET git_dirs 1 git_dir)
    endif()
  endif()
  # A tarball unpacked inside some other checkout takes no time from that one.
  file(REAL_PATH ${CMAKE_SOURCE_DIR} source_dir)
  set(KELVOR_SOURCE_DATE_EPOCH "")
  if(toplevel STREQUAL source_dir)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      OUTPUT_VARIABLE KELVOR_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(KELVOR_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    set(epoch_origin "the last commit")
    # A new commit or checkout configures again, for the new time.
    foreach(moved HEAD logs/HEAD)
      if(EXISTS ${git_dir}/${moved})
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${git_dir}/${moved})
      endif()
    endforeach()
  else()
    file(TIMESTAMP ${CMAKE_SOURCE_DIR}/CMakeLists.txt KELVOR_SOURCE_DATE_EPOCH "%s" UTC)
    set(epoch_origin "the time of CMakeLists.txt: no git checkout with a commit")
  endif()
endif()
if(NOT KELVOR_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "No build time: '${KELVOR_SOURCE_DATE_EPOCH}' (from ${epoch_origin}) is not Unix seconds")
endif()
message(STATUS "Build time ${KELVOR_SOURCE_DATE_EPOCH}, from ${epoch_origin}")
