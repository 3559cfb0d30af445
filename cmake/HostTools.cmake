# Native helpers that the Windows tests run on the Linux side, built with the
# host's compiler inside the cross build.
#   PONDEL_HOST_SCREEN_GRAB   tools/screen-grab: reads the X screen as shown
include(ExternalProject)
set(_pondel_host_grab ${CMAKE_BINARY_DIR}/host-tools/screen-grab)
ExternalProject_Add(host-screen-grab
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/tools/screen-grab
  BINARY_DIR ${_pondel_host_grab}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${_pondel_host_grab}/screen-grab)
set(PONDEL_HOST_SCREEN_GRAB ${_pondel_host_grab}/screen-grab)
