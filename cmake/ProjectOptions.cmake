# Compiler settings shared by every target of the project.
add_library(pondel_options INTERFACE)
add_library(pondel::options ALIAS pondel_options)

target_compile_options(pondel_options INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough>)
if(PONDEL_WERROR)
  target_compile_options(pondel_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Werror>)
endif()

if(PONDEL_SANITIZE)
  # Applied globally so that every library, test and tool shares one runtime.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(WIN32)
  # Text is UTF-8 throughout; wide strings appear only at Windows calls.
  target_compile_definitions(pondel_options INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
endif()
