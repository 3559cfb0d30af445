# Runs `pondel-tool run DELIVERY --seed SEED` with INPUT on standard input and
# compares standard output with EXPECTED, line for line (CRLF read as LF).
execute_process(
  COMMAND ${EMULATOR} ${TOOL} run ${DELIVERY} --seed ${SEED}
  INPUT_FILE ${INPUT}
  OUTPUT_VARIABLE actual
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "pondel-tool run exited with ${status}")
endif()
file(READ ${EXPECTED} expected)
string(REPLACE "\r\n" "\n" actual "${actual}")
string(REPLACE "\r\n" "\n" expected "${expected}")
if(NOT actual STREQUAL expected)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/actual.out "${actual}")
  message(FATAL_ERROR "output differs from ${EXPECTED}; got:\n${actual}")
endif()
