/*
 * Derives stable names from URLs. The path is cut out, percent-decoded and made valid UTF-8, and
 * the SHA-256 of that text with a checked extension names the kept file. Scheme, host, query and
 * fragment play no part, so a URL signed anew maps to the same file. A change to any of these
 * steps would give already kept files different names.
 */
#include "player/names.hpp"

#include <algorithm>
#include <cstdint>

#include "player/sha256.hpp"

namespace player {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Without "://" or a slash after the host the path is empty. With neither "?" nor "#",
// find_first_of gives npos and the rest is kept whole.
std::string_view raw_path(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  const std::size_t slash = url.find('/', scheme + 3);
  if (slash == std::string_view::npos) return {};
  std::string_view path = url.substr(slash);
  return path.substr(0, path.find_first_of("?#"));
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Two more characters must follow the percent sign. A cut or non-hex escape is copied as it
    // stands: "%4" stays "%4", while "%2F" becomes "/".
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Lossy UTF-8: each maximal invalid subpart becomes one U+FFFD.
std::string valid_utf8(std::string_view s) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  std::size_t i = 0;
  while (i < s.size()) {
    const std::uint8_t b = byte(i);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    std::size_t need = 0;
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;
    // C0 and C1 are left out because they could only begin overlong forms.
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      // Some lead bytes narrow the range of the second byte: E0 and F0 exclude overlong forms, ED
      // excludes surrogates, and F4 excludes values above U+10FFFF.
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out += replacement;
      ++i;
      continue;
    }
    std::size_t j = 1;
    for (; j <= need && i + j < s.size(); ++j) {
      const std::uint8_t c = byte(i + j);
      const std::uint8_t min = j == 1 ? lo : 0x80;
      const std::uint8_t max = j == 1 ? hi : 0xBF;
      if (c < min || c > max) break;
    }
    // j counts the accepted bytes including the lead. The byte that broke a sequence is not
    // consumed and is read again as a new start: E2 82 41 gives one U+FFFD and then "A".
    if (j == need + 1) {
      out.append(s.substr(i, need + 1));
    } else {
      out += replacement;
    }
    i += j;
  }
  return out;
}

bool ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string_view last_segment(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string decoded_path(std::string_view url) {
  return valid_utf8(percent_decode(raw_path(url)));
}

// last_segment returns a view into the temporary string, so the copy has to be made within this
// same expression.
std::string display_name(std::string_view url) {
  return std::string(last_segment(decoded_path(url)));
}

std::string file_name(std::string_view url) {
  const std::string path = decoded_path(url);
  const std::string_view segment = last_segment(path);
  std::string extension = "bin";
  const std::size_t dot = segment.rfind('.');
  // "clip.tar.gz" gives "gz". A leading dot, an empty ending, more than 16 characters or anything
  // but ASCII letters and digits gives "bin".
  if (dot != std::string_view::npos && dot != 0) {
    const std::string_view ext = segment.substr(dot + 1);
    if (!ext.empty() && ext.size() <= 16 && std::ranges::all_of(ext, ascii_alnum)) {
      extension = ext;
    }
  }
  return sha256_hex(path) + "." + extension;
}

std::string canvas_key(std::string_view canvas_url) {
  std::string cut(canvas_url);
  const std::size_t query = cut.find('?');
  // Only the query is cut out and a fragment after it stays: "a?x=1#b" becomes "a#b".
  if (query != std::string::npos) {
    const std::size_t fragment = cut.find('#', query);
    cut.erase(query, fragment == std::string::npos ? std::string::npos : fragment - query);
  }
  return sha256_hex(cut).substr(0, 16);
}

bool is_http_url(std::string_view url) {
  const auto lower = [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  };
  const auto starts = [&](std::string_view prefix) {
    // The projection lowers the URL's characters only, so the prefixes must be given in lower
    // case.
    return url.size() >= prefix.size() &&
           std::ranges::equal(url.substr(0, prefix.size()), prefix, {}, lower);
  };
  return starts("http://") || starts("https://");
}

}  // namespace player
