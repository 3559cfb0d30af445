# pondel-tool COMMAND on a folder: the read fails, so the tool prints the
# media error's Io text on standard output and exits 2 (no crash).
execute_process(COMMAND ${EMULATOR} ${TOOL} ${ARGS}
  OUTPUT_VARIABLE out RESULT_VARIABLE code)
string(STRIP "${out}" out)
if(NOT code EQUAL 2 OR NOT out MATCHES "^cannot read the file: [^\n]+$")
  message(FATAL_ERROR "${ARGS}: exit ${code}, printed '${out}'")
endif()
