# Run by CPack's External generator (cpack --preset windows) on the staged
# files: the Windows zip, kelvor-VERSION-win32.zip, written by win32_zip.py.
# Its time is SOURCE_DATE_EPOCH where the builder sets it, as for the .deb,
# else the build's, which the build has written down.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  file(READ "${CPACK_KELVOR_BUILD_TIME_FILE}" epoch)
  string(STRIP "${epoch}" epoch)
endif()
set(zip "${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.zip")
execute_process(COMMAND "${CPACK_KELVOR_PYTHON}" "${CPACK_KELVOR_ZIP_WRITER}"
    "${CPACK_TEMPORARY_DIRECTORY}" "${zip}" "${epoch}" ${CPACK_KELVOR_ZIP_ENTRIES}
  COMMAND_ERROR_IS_FATAL ANY)
set(CPACK_EXTERNAL_BUILT_PACKAGES "${zip}")
