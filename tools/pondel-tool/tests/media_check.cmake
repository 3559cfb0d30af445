# check --media over a media folder made here from the committed fixtures:
# a clip that plays, one whose MP3 track refuses it, one whose Opus track
# plays silent (found by its kept name), clips muted by the delivery, a
# missing clip, a sound and a still that do not decode. The lines must be
# exactly the expected ones, and the exit code 1; without the broken files,
# "ok" and 0.
set(dir ${WORK}/media)
file(REMOVE_RECURSE ${dir})
file(MAKE_DIRECTORY ${dir}/clips ${dir}/stills ${dir}/sounds)
execute_process(COMMAND ${EMULATOR} ${TOOL} kept-name "https://cdn.example/c/wave-opus.mp4?sig=1"
  OUTPUT_VARIABLE kept OUTPUT_STRIP_TRAILING_WHITESPACE)
file(COPY_FILE ${DATA}/clip-200x400-sound.mp4 ${dir}/clips/idle.mp4)
file(COPY_FILE ${DATA}/clip-sound-mp3.mp4 ${dir}/clips/wave-mp3.mp4)
file(COPY_FILE ${DATA}/clip-sound-opus.mp4 ${dir}/${kept})
file(COPY_FILE ${DATA}/still-4x4.png ${dir}/stills/idle.png)
file(COPY_FILE ${DATA}/not-mp4.bin ${dir}/stills/away.png)
file(COPY_FILE ${DATA}/not-mp4.bin ${dir}/sounds/wave.mp3)
file(COPY_FILE ${DATA}/sound/effect.mp3 ${dir}/sounds/effect.mp3)

execute_process(COMMAND ${EMULATOR} ${TOOL} check ${CASES}/delivery.json --media ${dir}
  OUTPUT_VARIABLE out RESULT_VARIABLE code)
string(REPLACE "\r" "" out "${out}")
file(READ ${CASES}/expected.txt expected)
if(NOT code EQUAL 1 OR NOT out STREQUAL expected)
  message(FATAL_ERROR "exit ${code}, printed:\n${out}\nexpected:\n${expected}")
endif()

# The refused ones mended: only the lines for sound, and ok.
file(COPY_FILE ${DATA}/clip-200x400-sound.mp4 ${dir}/clips/wave-mp3.mp4)
file(COPY_FILE ${DATA}/clip-200x400-sound.mp4 ${dir}/clips/walk-out.mp4)
file(COPY_FILE ${DATA}/still-4x4.png ${dir}/stills/away.png)
file(COPY_FILE ${DATA}/sound/effect.mp3 ${dir}/sounds/wave.mp3)
execute_process(COMMAND ${EMULATOR} ${TOOL} check ${CASES}/delivery.json --media ${dir}
  OUTPUT_VARIABLE out RESULT_VARIABLE code)
string(REPLACE "\r" "" out "${out}")
if(NOT code EQUAL 0 OR NOT out MATCHES "plays without sound.*\nok\n$" OR out MATCHES "refused")
  message(FATAL_ERROR "mended: exit ${code}, printed:\n${out}")
endif()
