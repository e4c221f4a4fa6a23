# The two shapes of target the tree makes again and again.

# tarq_program(<name> SOURCES <file>... [LIBRARIES <target>...] [DEVICE])
# A program of ours, in the programs' folder (TARQ_BIN_DIR). With DEVICE it
# links the library the programs run against, and off Windows finds it in
# the library folder beside its own, in the build tree as in any installed
# prefix: built with that run path, never rewritten. RUNPATH, not RPATH, so
# that LD_LIBRARY_PATH can put another build of the library (the maker's,
# or the recorder) in front of ours without rebuilding.
function(tarq_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "DEVICE" "" "SOURCES;LIBRARIES")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TARQ_BIN_DIR})
  if(arg_DEVICE)
    # After the core, which calls the library's operations.
    target_link_libraries(${name} PRIVATE tarq_core ${TARQ_PROGRAM_LIBRARY})
    if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
      set_target_properties(${name} PROPERTIES BUILD_WITH_INSTALL_RPATH ON
        INSTALL_RPATH "$ORIGIN/${TARQ_BIN_TO_LIB}")
      target_link_options(${name} PRIVATE -Wl,--enable-new-dtags)
    endif()
  endif()
endfunction()

# tarq_library_in_folder(<target> <folder>)
# A shared library that answers to the library's own name (libtarq.so.1,
# libtarq.dll), alone in a folder: put first on LD_LIBRARY_PATH, or beside
# a program on Windows, it takes the place of ours.
function(tarq_library_in_folder target folder)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME tarq
    LIBRARY_OUTPUT_DIRECTORY ${folder} RUNTIME_OUTPUT_DIRECTORY ${folder})
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION}
      SOVERSION ${PROJECT_VERSION_MAJOR})
  endif()
endfunction()
