// Paths meet text here. Text is UTF-8 everywhere in the program, but a
// std::filesystem::path built from a plain std::string, and its string(),
// use the ANSI code page on Windows, which cannot hold every user's name.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace base {

std::filesystem::path path_from_utf8(std::string_view utf8);

// A name the system cannot express in UTF-8 (a lone UTF-16 surrogate on
// Windows) comes back with U+FFFD in its place.
std::string utf8_from_path(const std::filesystem::path& path);

}  // namespace base
