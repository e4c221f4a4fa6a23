# cmake -DOUTPUT=<file.cpp> -DNAMES=<a;b> -DFILES=<path;path> -P embed_files.cmake
# Writes each file's bytes as a char array, named as given, so that a
# program carries its page without reading anything at run time.
set(text "// Generated from the page's files at build time; not edited by hand.\n#include <cstddef>\n\n")
list(LENGTH NAMES count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET NAMES ${i} name)
  list(GET FILES ${i} file)
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND text "extern const char ${name}[] = {${bytes}};\n")
  string(APPEND text "extern const std::size_t ${name}_size = ${size};\n")
endforeach()
file(WRITE ${OUTPUT}.new "${text}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
