# Imported targets for the static Windows libraries that
# scripts/windows-deps.sh builds into PONDEL_WINDOWS_DEPS.  NativeDeps.cmake
# defines the same names for the Linux build, so targets link pondel::* the
# same way on both.
#
# Everything is static, so each target lists what its archive needs after it:
# other pondel:: archives first, then the Windows system libraries.
include_guard(GLOBAL)

if(NOT PONDEL_WINDOWS_DEPS)
  message(FATAL_ERROR
    "PONDEL_WINDOWS_DEPS is not set.  Build the Windows libraries with\n"
    "  export PONDEL_WINDOWS_DEPS=$(scripts/windows-deps.sh | tail -n1)\n"
    "and configure again (or pass -DPONDEL_WINDOWS_DEPS=<prefix>).")
endif()
set(_pondel_stamp "${PONDEL_WINDOWS_DEPS}/pondel-windows-deps.stamp")
if(NOT EXISTS "${_pondel_stamp}")
  message(FATAL_ERROR
    "PONDEL_WINDOWS_DEPS=${PONDEL_WINDOWS_DEPS} is not a finished build of "
    "scripts/windows-deps.sh (no ${_pondel_stamp}).  Run the script again and "
    "use the prefix it prints last.")
endif()
# A rebuilt prefix reconfigures the project.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_pondel_stamp}")

set(_pondel_inc "${PONDEL_WINDOWS_DEPS}/include")

# _pondel_static(<name> <archive> [DEFINES ...] [LIBS ...])
function(_pondel_static name archive)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "DEFINES;LIBS")
  set(path "${PONDEL_WINDOWS_DEPS}/lib/${archive}")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "pondel::${name}: ${path} is missing; rebuild with scripts/windows-deps.sh")
  endif()
  add_library(pondel::${name} STATIC IMPORTED GLOBAL)
  set_target_properties(pondel::${name} PROPERTIES
    IMPORTED_LOCATION "${path}"
    IMPORTED_LINK_INTERFACE_LANGUAGES C
    INTERFACE_INCLUDE_DIRECTORIES "${_pondel_inc}"
    INTERFACE_COMPILE_DEFINITIONS "${arg_DEFINES}"
    INTERFACE_LINK_LIBRARIES "${arg_LIBS}")
endfunction()

_pondel_static(zlib libz.a)
# Without SPNG_STATIC spng.h declares its functions dllimport.
_pondel_static(spng libspng.a DEFINES SPNG_STATIC LIBS pondel::zlib)
_pondel_static(dav1d libdav1d.a)

# avutil seeds its random numbers with BCryptGenRandom.
_pondel_static(avutil libavutil.a LIBS user32 bcrypt)
_pondel_static(swresample libswresample.a LIBS pondel::avutil)
_pondel_static(avcodec libavcodec.a LIBS pondel::swresample pondel::avutil ole32 user32)
_pondel_static(avformat libavformat.a LIBS pondel::avcodec pondel::avutil)

# Schannel TLS and SSPI auth; without CURL_STATICLIB curl.h expects a DLL.
_pondel_static(curl libcurl.a
  DEFINES CURL_STATICLIB
  LIBS pondel::zlib ws2_32 crypt32 secur32 bcrypt advapi32)

# WASAPI host API: COM (ole32/uuid), timers (winmm), KS format GUIDs (ksuser).
_pondel_static(portaudio libportaudio.a LIBS ole32 uuid winmm ksuser)

# Without SODIUM_STATIC sodium.h declares its functions dllimport.
# randombytes uses RtlGenRandom from advapi32.
_pondel_static(sodium libsodium.a DEFINES SODIUM_STATIC LIBS advapi32)

# Without XML_STATIC expat.h declares its functions dllimport.
_pondel_static(expat libexpat.a DEFINES XML_STATIC)

add_library(pondel::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(pondel::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${_pondel_inc}")
