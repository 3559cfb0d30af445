# The graph and JSON subcommands, given a folder or a missing file, say they
# cannot read it (exit 2, nothing on standard output) instead of judging its
# contents; the media subcommands have their own case (read_error.cmake).
foreach(path IN ITEMS "${FOLDER}" "${FOLDER}/no-such-file.json")
  foreach(command IN ITEMS check json run)
    execute_process(COMMAND ${EMULATOR} ${TOOL} ${command} ${path}
      INPUT_FILE ${FOLDER}/session.in
      OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE code)
    string(FIND "${err}" "${command}: cannot read " at)
    if(NOT code EQUAL 2 OR NOT out STREQUAL "" OR at EQUAL -1)
      message(FATAL_ERROR "${command} ${path}: exit ${code}, printed '${out}', error '${err}'")
    endif()
  endforeach()
endforeach()
