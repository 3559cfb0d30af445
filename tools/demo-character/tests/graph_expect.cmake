# Runs `pondel-tool graph FILE` and compares its standard output with the
# file EXPECTED (CRLF read as LF) and its exit code with STATUS.
execute_process(
  COMMAND ${EMULATOR} ${TOOL} graph ${FILE}
  OUTPUT_VARIABLE actual
  RESULT_VARIABLE status)
if(NOT status EQUAL STATUS)
  message(FATAL_ERROR "pondel-tool graph exited with ${status}, not ${STATUS}:\n${actual}")
endif()
file(READ ${EXPECTED} expected)
string(REPLACE "\r\n" "\n" actual "${actual}")
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "output differs from ${EXPECTED}; got:\n${actual}")
endif()
