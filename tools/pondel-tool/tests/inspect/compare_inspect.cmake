# Runs `pondel-tool inspect WHAT INPUT` and compares its standard output with
# EXPECTED byte for byte (CRLF read as LF) and its exit code with EXIT.
execute_process(
  COMMAND ${EMULATOR} ${TOOL} inspect ${WHAT} ${INPUT}
  OUTPUT_VARIABLE actual
  RESULT_VARIABLE status)
if(NOT status EQUAL EXIT)
  message(FATAL_ERROR "pondel-tool inspect ${WHAT} exited with ${status}, expected ${EXIT}")
endif()
file(READ ${EXPECTED} expected)
string(REPLACE "\r\n" "\n" actual "${actual}")
string(REPLACE "\r\n" "\n" expected "${expected}")
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "output differs from ${EXPECTED}; got:\n${actual}")
endif()
