# Authenticode signing of the Windows program, its uninstaller and its
# installer with osslsigncode, when the maker gives a certificate:
#   PONDEL_SIGN_PKCS12         the PKCS#12 file (certificate and private key)
#   PONDEL_SIGN_PASSWORD_FILE  a file holding its password; osslsigncode reads
#                              it itself, so the password never appears on a
#                              command line, in a log or in the build tree
#   PONDEL_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamp server (off when empty)
# pondel_sign_after_build(TARGET) signs a target's executable as it is
# linked; PONDEL_SIGN_COMMAND is the command that signs the file given as its
# one argument (NSIS's !finalize and !uninstfinalize), empty when off.
set(PONDEL_SIGN_PKCS12 "" CACHE FILEPATH
  "PKCS#12 file with the code-signing certificate and key; empty: nothing is signed")
set(PONDEL_SIGN_PASSWORD_FILE "" CACHE FILEPATH
  "File holding the PKCS#12 password (read by osslsigncode; keep it outside the build tree)")
set(PONDEL_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamp server URL; empty: no timestamp")

set(PONDEL_SIGN_COMMAND "")
if(PONDEL_SIGN_PKCS12)
  find_program(PONDEL_OSSLSIGNCODE osslsigncode)
  if(NOT PONDEL_OSSLSIGNCODE)
    message(FATAL_ERROR "PONDEL_SIGN_PKCS12 is set but osslsigncode (Debian's package) is missing")
  endif()
  foreach(setting PONDEL_SIGN_PKCS12 PONDEL_SIGN_PASSWORD_FILE)
    if(NOT IS_ABSOLUTE "${${setting}}" OR NOT EXISTS "${${setting}}")
      message(FATAL_ERROR "${setting} must name an existing file by its full path")
    endif()
  endforeach()
  file(REAL_PATH "${PONDEL_SIGN_PASSWORD_FILE}" password_file)
  file(REAL_PATH "${CMAKE_BINARY_DIR}" binary_dir)
  cmake_path(IS_PREFIX binary_dir "${password_file}" in_build_tree)
  if(in_build_tree)
    message(FATAL_ERROR "PONDEL_SIGN_PASSWORD_FILE must lie outside the build tree")
  endif()
  foreach(value "${PONDEL_SIGN_PKCS12}" "${PONDEL_SIGN_PASSWORD_FILE}" "${PONDEL_SIGN_TIMESTAMP_URL}")
    if(value MATCHES "[\"'$`\\\n]")
      message(FATAL_ERROR "The signing settings may not hold quotes, '$', '`', backslashes or line breaks")
    endif()
  endforeach()
  # Paths only: the password stays in its file.
  set(PONDEL_SIGN_COMMAND ${CMAKE_BINARY_DIR}/signing/sign-file)
  file(CONFIGURE OUTPUT ${PONDEL_SIGN_COMMAND} CONTENT
"#!/bin/sh
exec '${CMAKE_SOURCE_DIR}/scripts/sign-file.sh' '${PONDEL_SIGN_PKCS12}' '${PONDEL_SIGN_PASSWORD_FILE}' '${PONDEL_SIGN_TIMESTAMP_URL}' \"$1\"
" @ONLY)
  file(CHMOD ${PONDEL_SIGN_COMMAND} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
endif()

function(pondel_sign_after_build target)
  if(PONDEL_SIGN_COMMAND)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${PONDEL_SIGN_COMMAND} $<TARGET_FILE:${target}>
      COMMENT "Signing $<TARGET_FILE_NAME:${target}>" VERBATIM)
  endif()
endfunction()
