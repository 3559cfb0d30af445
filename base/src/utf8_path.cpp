/*
 * Converts between UTF-8 and paths through char8_t, so the platform's narrow encoding plays no
 * part.
 */
#include "base/utf8_path.hpp"

#include <exception>

namespace base {

std::filesystem::path path_from_utf8(std::string_view utf8) {
  const std::u8string_view u8(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size());
  return {u8};
}

std::string utf8_from_path(const std::filesystem::path& path) {
  try {
    const std::u8string u8 = path.u8string();
    return {reinterpret_cast<const char*>(u8.data()), u8.size()};
  } catch (const std::exception&) {
    // Only invalid UTF-16 gets here; keep what can be kept.
    std::string out;
    for (const wchar_t c : path.wstring()) {
      if (static_cast<char32_t>(c) < 0x80) {
        out += static_cast<char>(c);
      } else {
        // U+FFFD in UTF-8, once for each non-ASCII wchar_t, so a surrogate pair yields two.
        out += "\xef\xbf\xbd";
      }
    }
    return out;
  }
}

}  // namespace base
