# Builds the page's files into the tool:
#   cmake -DOUT=studio_page.cpp "-DFILES=index.html;studio.js;studio.css" -P embed.cmake
set(cases "")
foreach(file IN LISTS FILES)
  get_filename_component(name ${file} NAME)
  get_filename_component(ext ${file} LAST_EXT)
  if(ext STREQUAL ".html")
    set(type "text/html; charset=utf-8")
  elseif(ext STREQUAL ".js")
    set(type "text/javascript; charset=utf-8")
  elseif(ext STREQUAL ".css")
    set(type "text/css; charset=utf-8")
  else()
    set(type "application/octet-stream")
  endif()
  file(READ ${file} content)
  if(content MATCHES "\\)page\"")
    message(FATAL_ERROR "${file} holds the literal's end")
  endif()
  string(APPEND cases "  if (name == \"${name}\") return PageFile{R\"page(${content})page\", \"${type}\"};\n")
endforeach()
file(WRITE ${OUT}.new "// Made by embed.cmake from the files of studio/.
#include \"studio_server.hpp\"

namespace tool::studio {

std::optional<PageFile> page_file(std::string_view name) {
${cases}  return std::nullopt;
}

}  // namespace tool::studio
")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
