# Checks pondel-deps-smoke.  cmake -DMODE=<mode> -DEXE=<exe> ... -P check.cmake
#   versions  run it (through EMULATOR): every library line, clean LF output
#   audio     run it with --open-stream and HOME=TEST_HOME, whose .asoundrc
#             makes ALSA's null device the default
#   imports   OBJDUMP -p: only Windows system DLLs are imported
cmake_minimum_required(VERSION 3.20)

function(run_smoke)
  # Through a file read as hex: execute_process and file(READ) both turn
  # CR LF into LF and would hide exactly what we look for.
  set(file "${CMAKE_CURRENT_BINARY_DIR}/deps-smoke-${MODE}.out")
  execute_process(COMMAND ${EMULATOR} ${EXE} ${ARGN}
    OUTPUT_FILE "${file}" ERROR_VARIABLE err RESULT_VARIABLE rc)
  file(READ "${file}" out)
  message("${out}")
  if(err)
    message("stderr:\n${err}")
  endif()
  if(NOT rc STREQUAL "0")
    message(FATAL_ERROR "pondel-deps-smoke ${ARGN} exited with ${rc}")
  endif()
  file(READ "${file}" hex HEX)
  if(hex MATCHES "^(..)*0d")
    message(FATAL_ERROR "output has CR characters: text-mode line ends leaked through the emulator")
  endif()
  set(out "\n${out}" PARENT_SCOPE)
endfunction()

function(expect_lines out)
  foreach(pattern IN LISTS ARGN)
    if(NOT out MATCHES "\n${pattern}\n")
      message(FATAL_ERROR "no output line matching '${pattern}'")
    endif()
  endforeach()
endfunction()

set(version "[0-9]+(\\.[0-9]+)+")

if(MODE STREQUAL "versions")
  run_smoke()
  expect_lines("${out}"
    "dav1d ${version}"
    "avutil ${version} \\(FFmpeg [^\n]+\\)"
    "avcodec ${version}"
    "avformat ${version}"
    "swresample ${version}"
    "zlib ${version}"
    "spng ${version}"
    "curl ${version} \\(Schannel, zlib ${version}\\)"
    "portaudio PortAudio V19[^\n]*"
    "portaudio(: no output device[^\n]*| output: [^\n]+)"
    "sodium ${version}"
    "nlohmann_json ${version}"
    "deps-smoke: ok")

elseif(MODE STREQUAL "audio")
  file(MAKE_DIRECTORY "${TEST_HOME}")
  file(WRITE "${TEST_HOME}/.asoundrc" "pcm.!default { type null }\n")
  # Keep using the normal Wine prefix: its default location follows HOME.
  if(NOT DEFINED ENV{WINEPREFIX} AND NOT DEFINED ENV{PONDEL_WINEPREFIX} AND NOT DEFINED ENV{PONDEL_CACHE})
    set(ENV{PONDEL_CACHE} "$ENV{HOME}/.cache/pondel")
  endif()
  set(ENV{HOME} "${TEST_HOME}")
  run_smoke(--open-stream)
  expect_lines("${out}"
    "portaudio output: [^\n]+ \\(Windows WASAPI\\)"
    "stream ok [^\n]+"
    "deps-smoke: ok")

elseif(MODE STREQUAL "imports")
  if(NOT OBJDUMP)
    message(FATAL_ERROR "no objdump for the target (CMAKE_OBJDUMP is empty)")
  endif()
  execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc STREQUAL "0")
    message(FATAL_ERROR "${OBJDUMP} -p failed")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" names "${dump}")
  set(system "^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|ws2_32|crypt32|secur32|bcrypt|winmm|msvcrt|ucrtbase|ksuser|avrt|iphlpapi|normaliz|wldap32|shlwapi|ntdll|rpcrt4|api-ms-win-[a-z0-9-]+)\\.dll$")
  set(seen "")
  foreach(line IN LISTS names)
    string(REPLACE "DLL Name: " "" dll "${line}")
    string(STRIP "${dll}" dll)
    string(TOLOWER "${dll}" dll)
    list(APPEND seen "${dll}")
    if(NOT dll MATCHES "${system}")
      message(FATAL_ERROR "imports ${dll}, which is not a Windows system DLL (not linked statically?)")
    endif()
  endforeach()
  if(NOT "kernel32.dll" IN_LIST seen)
    message(FATAL_ERROR "found no kernel32.dll import; is ${EXE} a Windows program?")
  endif()
  message("imports: ${seen}")

else()
  message(FATAL_ERROR "unknown MODE '${MODE}'")
endif()
