# Reproducible builds: the same sources give the same bytes whatever
# folder they are built in (the packages' test builds them twice and
# compares, scripts/package-test.sh and scripts/windows-package-test.sh).
# Every compile and link flag that is there for that alone is here.

# The folders an install creates on its way to a file (usr/, usr/share/doc/
# and the like) get the installing user's umask unless told otherwise: with
# umask 002 the packages' folders became group-writable.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(MSVC)
  return()
endif()

# The compiler writes its working folder (the build folder) and the source
# files' full paths into the debug information. The packages ship stripped
# binaries, but the linker's build ID is a hash over the unstripped file, so
# a path there changes the ID that is shipped. Both folders are written as
# ".": the build folder's mapping comes last so that it wins where the
# build folder lies inside the source folder (GCC and Clang take the last
# matching mapping). The source mapping is what dpkg-buildflags adds too;
# here it holds for every build, the Windows one included.
add_compile_options(
  "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=."
  "-ffile-prefix-map=${CMAKE_BINARY_DIR}=.")

if(MINGW)
  # MinGW's linker stamps each program and DLL with the time of the link,
  # in the PE header and in a DLL's export table: 0 instead.
  add_link_options(-Wl,--no-insert-timestamp)
endif()
