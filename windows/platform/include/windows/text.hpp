// Text is UTF-8 everywhere but at Windows calls; these convert at the border.
// Invalid sequences become U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace win {

std::wstring to_utf16(std::string_view utf8);
std::string to_utf8(std::wstring_view utf16);

}  // namespace win
