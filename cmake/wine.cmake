# A cross build for Windows runs its programs and tests under Wine: headless,
# quiet, in a prefix of its own inside the build folder. build-folder/wine-run
# is the emulator CTest uses, and runs any of the build's programs by hand.
find_program(TARQ_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(NOT TARQ_WINE)
  message(WARNING "No Wine found: the Windows programs build, but no test can run them here")
  return()
endif()
set(TARQ_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-run.in ${CMAKE_BINARY_DIR}/wine-run
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
