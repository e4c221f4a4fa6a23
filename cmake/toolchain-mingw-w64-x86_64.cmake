# Cross-builds for 64-bit Windows with MinGW-w64 (Debian:
# g++-mingw-w64-x86-64-posix), e.g.
#   cmake -S . -B build-win -G Ninja --toolchain cmake/toolchain-mingw-w64-x86_64.cmake
# The POSIX thread model gives std::thread; Wine runs the results and the
# tests (CMAKE_CROSSCOMPILING_EMULATOR, set up in cmake/wine.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARQ_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TARQ_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARQ_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TARQ_MINGW_TRIPLET}-windres)
set(CMAKE_DLLTOOL ${TARQ_MINGW_TRIPLET}-dlltool)

# Libraries, headers and packages of the target only: a host library found
# for a Windows target links nothing that runs.
set(CMAKE_FIND_ROOT_PATH /usr/${TARQ_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} /usr/${TARQ_MINGW_TRIPLET}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
