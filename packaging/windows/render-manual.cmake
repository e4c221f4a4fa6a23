# cmake -DGROFF=... -DGLYPHS=... -DPAGE=... -DOUTPUT=... -P render-manual.cmake
# One manual page as plain ASCII text in Windows lines, for the zip: what
# man shows, without its bold and underlining. Any warning of groff's fails
# the build, so that no glyph or macro is lost on the way.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C
    ${GROFF} -ww -man -Tascii -P-c -P-b -P-o -P-u ${GLYPHS} ${PAGE}
  OUTPUT_VARIABLE text ERROR_VARIABLE warnings RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff on ${PAGE} (status ${status}):\n${warnings}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
