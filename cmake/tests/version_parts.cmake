# Test of pondel_version_parts(): the parts written into the version record,
# and the refusal of any part a Windows version record cannot hold.
#   cmake -P version_parts.cmake
# Each case runs in a cmake of its own, since a refusal ends the script.
if(DEFINED CASE_VERSION)
  include(${CMAKE_CURRENT_LIST_DIR}/../VersionParts.cmake)
  if(CASE_BUILD STREQUAL "-")
    pondel_version_parts(OUT parts VERSION "${CASE_VERSION}" COUNT ${CASE_COUNT})
  else()
    pondel_version_parts(OUT parts VERSION "${CASE_VERSION}" COUNT ${CASE_COUNT} BUILD "${CASE_BUILD}")
  endif()
  list(JOIN parts "." dotted)
  message("parts=${dotted}")
  return()
endif()

# version|count|build ("-": none)|expected parts, or "refused"
set(cases
  "0.2.2|3|7|0.2.2.7"
  "1.4|3|x|1.4.0.0"
  "0.2.3|4|-|0.2.3.0"
  "65535.65535.65535|3|65535|65535.65535.65535.65535"
  "007.0.1|3|0|7.0.1.0"
  "65536.0.0|3|0|refused"
  "1.2.3|3|65536|refused"
  "1.2.3.70000|4|-|refused"
  "1.99999999999999999999999.0|3|0|refused")
set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 version)
  list(GET fields 1 count)
  list(GET fields 2 build)
  list(GET fields 3 expected)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DCASE_VERSION=${version} -DCASE_COUNT=${count} -DCASE_BUILD=${build}
      -P ${CMAKE_CURRENT_LIST_FILE}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expected STREQUAL "refused")
    if(rc EQUAL 0 OR NOT out MATCHES "above 65535")
      message(SEND_ERROR "${version} (build ${build}) was not refused:\n${out}")
      math(EXPR failures "${failures} + 1")
    endif()
  elseif(NOT rc EQUAL 0 OR NOT out MATCHES "parts=${expected}\n")
    message(SEND_ERROR "${version} (build ${build}) should give ${expected}:\n${out}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} version cases wrong")
endif()
