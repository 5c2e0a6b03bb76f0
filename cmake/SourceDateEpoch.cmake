# The one time that the build writes into its output (kelvor.exe's PE time
# stamp, the times inside the .deb), so that two builds of one commit give the
# same bytes wherever and whenever they run, and whoever owns the tree:
# SOURCE_DATE_EPOCH where the builder sets it (not cpack, see package/); else,
# in a git checkout, the last commit's time, which git must give; else, in a
# source tree without .git (a tarball), the time of CMakeLists.txt, which a
# tarball made by git archive gives as the commit's time.
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT DEFINED ENV{KELVOR_EPOCH_FROM_CPACK})
  set(KELVOR_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
  set(epoch_origin "SOURCE_DATE_EPOCH")
elseif(EXISTS ${CMAKE_SOURCE_DIR}/.git)
  set(or_set "or set SOURCE_DATE_EPOCH to the commit's time")
  find_package(Git QUIET)
  if(NOT GIT_EXECUTABLE)
    message(FATAL_ERROR "The build takes its time from the last commit: install git, ${or_set}.")
  endif()
  # Root building another user's clone: git refuses a repository of another
  # owner unless it is named a safe directory, as it is here for these calls.
  file(REAL_PATH ${CMAKE_SOURCE_DIR} source_dir)
  set(git ${GIT_EXECUTABLE} -c safe.directory=${source_dir} -C ${source_dir})
  execute_process(COMMAND ${git} rev-parse --show-toplevel --absolute-git-dir
    OUTPUT_VARIABLE git_dirs OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_VARIABLE git_error ERROR_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE git_status)
  set(toplevel "")
  if(git_status EQUAL 0)
    string(REPLACE "\n" ";" git_dirs "${git_dirs}")
    list(GET git_dirs 0 toplevel)
    list(GET git_dirs 1 git_dir)
  endif()
  if(NOT git_status EQUAL 0)
    message(FATAL_ERROR "git finds no checkout in ${source_dir} (${git_error}): mend it, ${or_set}.")
  elseif(NOT toplevel STREQUAL source_dir)
    # A .git that git does not take for this tree's leads it to an outer one.
    message(FATAL_ERROR "git takes ${source_dir} for a part of the checkout ${toplevel}: ${or_set}.")
  endif()
  execute_process(COMMAND ${git} log -1 --format=%ct
    OUTPUT_VARIABLE KELVOR_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_VARIABLE git_error ERROR_STRIP_TRAILING_WHITESPACE)
  if(NOT KELVOR_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "No last commit in ${source_dir} to take the build time from (${git_error}): commit, ${or_set}.")
  endif()
  set(epoch_origin "the last commit (git log)")
  # A new commit or checkout configures again, for the new time. A checkout
  # rewrites HEAD; a commit on a branch rewrites only the branch's ref (and
  # logs/HEAD, where reflogs are on): its loose file, or, while it is packed,
  # the folder that the loose file is then made in. pack-refs and fetch
  # rewrite packed-refs. A worktree has HEAD of its own, the refs in common.
  set(moved ${git_dir}/HEAD ${git_dir}/logs/HEAD)
  execute_process(COMMAND ${git} symbolic-ref -q HEAD OUTPUT_VARIABLE branch OUTPUT_STRIP_TRAILING_WHITESPACE)
  foreach(ref IN ITEMS ${branch} packed-refs)
    execute_process(COMMAND ${git} rev-parse --git-path ${ref} OUTPUT_VARIABLE ref_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${ref_path}")
      set(ref_path ${source_dir}/${ref_path})
    endif()
    if(NOT ref STREQUAL packed-refs)
      while(NOT EXISTS ${ref_path})
        get_filename_component(ref_path ${ref_path} DIRECTORY)
      endwhile()
    endif()
    list(APPEND moved ${ref_path})
  endforeach()
  foreach(path IN LISTS moved)
    if(EXISTS ${path})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
    endif()
  endforeach()
else()
  file(TIMESTAMP ${CMAKE_SOURCE_DIR}/CMakeLists.txt KELVOR_SOURCE_DATE_EPOCH "%s" UTC)
  set(epoch_origin "the time of CMakeLists.txt: no .git in the source tree")
endif()
if(NOT KELVOR_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "No build time: '${KELVOR_SOURCE_DATE_EPOCH}' (from ${epoch_origin}) is not Unix seconds")
endif()
message(STATUS "Build time ${KELVOR_SOURCE_DATE_EPOCH}, from ${epoch_origin}")
