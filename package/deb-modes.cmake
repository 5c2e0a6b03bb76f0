# Run by cpack before and after it makes the .deb. cpack creates the staged
# folders, and the three files that it then puts into the .deb's ar archive,
# with the builder's umask, and writes those modes into the package: with
# umask 077 its folders would be drwx------. They are set to Debian's here,
# so that every umask gives the same package (the files' own modes are the
# install rules').
if(NOT DEFINED CPACK_PACKAGE_FILES)
  # Before: the staged tree, as dpkg-deb -c will list it.
  file(GLOB_RECURSE entries LIST_DIRECTORIES true ${CPACK_TEMPORARY_DIRECTORY}/*)
  set(folders ${CPACK_TEMPORARY_DIRECTORY})
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY ${entry} AND NOT IS_SYMLINK ${entry})
      list(APPEND folders ${entry})
    endif()
  endforeach()
  file(CHMOD ${folders} PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
else()
  # After: Installed-Size counted from the files' sizes, as dpkg-gencontrol
  # counts it, and the members' modes in the ar headers, as dpkg-deb writes them.
  foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    execute_process(COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/deb_installed_size.sh ${deb} $ENV{SOURCE_DATE_EPOCH}
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "Could not set the Installed-Size of ${deb}")
    endif()
    execute_process(COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/deb_member_modes.sh ${deb} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "Could not set the member modes of ${deb}")
    endif()
  endforeach()
endif()
