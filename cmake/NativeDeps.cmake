# Linux build: Debian's -dev packages, exposed under the same target names
# as the cross-compiled Windows libraries (see WindowsDeps.cmake).
find_package(PkgConfig REQUIRED)

function(pondel_pkg_target name module)
  pkg_check_modules(PONDEL_PKG_${name} REQUIRED IMPORTED_TARGET GLOBAL ${module})
  add_library(pondel::${name} ALIAS PkgConfig::PONDEL_PKG_${name})
endfunction()

pondel_pkg_target(dav1d dav1d)
pondel_pkg_target(avcodec libavcodec)
pondel_pkg_target(avformat libavformat)
pondel_pkg_target(swresample libswresample)
pondel_pkg_target(swscale libswscale)
pondel_pkg_target(avutil libavutil)
pondel_pkg_target(spng spng)
pondel_pkg_target(zlib zlib)
pondel_pkg_target(curl libcurl)
pondel_pkg_target(portaudio portaudio-2.0)
pondel_pkg_target(sodium libsodium)
pondel_pkg_target(expat expat)
pondel_pkg_target(crypto libcrypto)

find_package(nlohmann_json 3.11 REQUIRED)
add_library(pondel::nlohmann_json ALIAS nlohmann_json::nlohmann_json)

find_package(GTest REQUIRED)
if(PONDEL_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
