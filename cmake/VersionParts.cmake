# pondel_version_parts(OUT var VERSION text COUNT n [BUILD number])
# The numbers of a version as a Windows version record and manifest hold them:
# the first COUNT numbers in VERSION (missing ones are 0), then BUILD when it
# is given (not a number: 0). Windows keeps each part in 16 bits and would
# silently cut a larger one, so a part above 65535 stops the configuration.
function(pondel_version_parts)
  cmake_parse_arguments(ARG "" "OUT;VERSION;COUNT;BUILD" "" ${ARGN})
  string(REGEX MATCHALL "[0-9]+" parts "${ARG_VERSION}")
  foreach(i RANGE 1 ${ARG_COUNT})
    list(APPEND parts 0)
  endforeach()
  list(SUBLIST parts 0 ${ARG_COUNT} parts)
  if(DEFINED ARG_BUILD)
    if(ARG_BUILD MATCHES "^[0-9]+$")
      list(APPEND parts ${ARG_BUILD})
    else()
      list(APPEND parts 0)
    endif()
  endif()
  set(checked "")
  foreach(part IN LISTS parts)
    # Leading zeros dropped (a record compiler may read them as octal); more
    # than five digits is too large before math() could overflow on it.
    string(REGEX REPLACE "^0+([0-9])" "\\1" part "${part}")
    string(LENGTH "${part}" digits)
    if(digits GREATER 5 OR part GREATER 65535)
      message(FATAL_ERROR "version part ${part} of \"${ARG_VERSION}\""
        " (build \"${ARG_BUILD}\") is above 65535, which a Windows version record cannot hold")
    endif()
    list(APPEND checked ${part})
  endforeach()
  set(${ARG_OUT} ${checked} PARENT_SCOPE)
endfunction()
