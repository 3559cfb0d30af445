# pondel-tool sound INPUT --out OUT, then the written float WAV read back
# through the same decoder must give the same format and frame count.
file(REMOVE ${OUT})
set(expected "{\"sample_rate\":22050,\"channels\":2,\"frames\":2205}")
foreach(args IN ITEMS "${INPUT};--out;${OUT}" "${OUT}")
  execute_process(COMMAND ${EMULATOR} ${TOOL} sound ${args}
    OUTPUT_VARIABLE out RESULT_VARIABLE code)
  string(STRIP "${out}" out)
  if(NOT code EQUAL 0 OR NOT out STREQUAL expected)
    message(FATAL_ERROR "sound ${args}: exit ${code}, printed '${out}', expected '${expected}'")
  endif()
endforeach()
file(SIZE ${OUT} size)
# RIFF header 12, fmt 26, fact 12, data header 8, then 2205 x 2 floats.
if(NOT size EQUAL 17698)
  message(FATAL_ERROR "OUT is ${size} bytes, expected 17698")
endif()
