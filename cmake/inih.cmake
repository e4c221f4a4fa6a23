# The INI parser: inih wherever it is found for the target (pkg-config, or
# a CMake package such as a Windows package manager provides). Linux builds
# require it. Elsewhere, where none is found, our own reader in ini_reader/
# stands in behind the same functions; it parses exactly as inih does with
# its standard settings. Everything links tarq_inih.
add_library(tarq_inih INTERFACE)
if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(INIH REQUIRED IMPORTED_TARGET inih)
  target_link_libraries(tarq_inih INTERFACE PkgConfig::INIH)
  return()
endif()

find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(INIH QUIET IMPORTED_TARGET inih)
endif()
if(INIH_FOUND)
  message(STATUS "INI parser: inih ${INIH_VERSION} (pkg-config)")
  target_link_libraries(tarq_inih INTERFACE PkgConfig::INIH)
  return()
endif()
find_package(inih CONFIG QUIET)
if(TARGET inih::inih)
  message(STATUS "INI parser: inih (CMake package)")
  target_link_libraries(tarq_inih INTERFACE inih::inih)
  return()
endif()
message(STATUS "INI parser: our own reader (ini_reader/), no inih found for the target")
add_subdirectory(${CMAKE_SOURCE_DIR}/ini_reader ${CMAKE_BINARY_DIR}/ini_reader)
target_link_libraries(tarq_inih INTERFACE ini_reader)
