# Cross-compiles for 64-bit Windows with Debian's mingw-w64 toolchain.
#
# The *-posix compilers are used because their libstdc++ has std::thread,
# std::mutex and friends (the win32 thread model ones do not).
# Third-party libraries come from the prefix built by scripts/windows-deps.sh:
#   PONDEL_WINDOWS_DEPS=$(scripts/windows-deps.sh | tail -n1)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_pondel_triplet x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${_pondel_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_pondel_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_pondel_triplet}-windres)
# CMake cannot derive the binutils prefix from a name ending in "-posix".
find_program(CMAKE_AR ${_pondel_triplet}-ar REQUIRED NO_CMAKE_FIND_ROOT_PATH)
find_program(CMAKE_RANLIB ${_pondel_triplet}-ranlib REQUIRED NO_CMAKE_FIND_ROOT_PATH)
find_program(CMAKE_OBJDUMP ${_pondel_triplet}-objdump NO_CMAKE_FIND_ROOT_PATH)
find_program(CMAKE_STRIP ${_pondel_triplet}-strip NO_CMAKE_FIND_ROOT_PATH)

if(NOT PONDEL_WINDOWS_DEPS AND DEFINED ENV{PONDEL_WINDOWS_DEPS})
  set(PONDEL_WINDOWS_DEPS "$ENV{PONDEL_WINDOWS_DEPS}")
endif()
set(PONDEL_WINDOWS_DEPS "${PONDEL_WINDOWS_DEPS}" CACHE PATH
    "Prefix of the Windows libraries built by scripts/windows-deps.sh")
# try_compile() projects re-read this file without our cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PONDEL_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${_pondel_triplet})
if(PONDEL_WINDOWS_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${PONDEL_WINDOWS_DEPS}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Link libgcc, libstdc++ and winpthread statically so an .exe runs without
# any DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# CTest (and try_run) run Windows programs through Wine.  A caller may pass
# its own value, or an empty one to turn this off (the dependency build does).
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  get_filename_component(_pondel_wine_run "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run" ABSOLUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${_pondel_wine_run}")
endif()
