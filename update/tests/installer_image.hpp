// A small Windows executable for the updater's tests: PE32+ headers, one
// .rsrc section holding a version record whose ProductVersion is given, and
// filler bytes after it up to the size asked for (an installer's payload).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pondel_test {

inline void put16(std::string& out, std::size_t at, std::uint32_t v) {
  out[at] = static_cast<char>(v & 0xFF);
  out[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& out, std::size_t at, std::uint32_t v) {
  put16(out, at, v & 0xFFFF);
  put16(out, at + 2, v >> 16);
}

// One VS_VERSIONINFO block: header, UTF-16 key, value and children, each
// aligned to four bytes. `text`: the value is UTF-16 text.
inline std::string version_block(std::string_view key, const std::string& value, bool text,
                                 const std::string& children = "") {
  const auto pad = [](std::string& s) {
    while (s.size() % 4 != 0)
      s.push_back('\0');
  };
  std::string b(6, '\0');
  for (const char c : key) {
    b.push_back(c);
    b.push_back('\0');
  }
  b.append(2, '\0');
  pad(b);
  b += value;
  pad(b);
  b += children;
  put16(b, 0, static_cast<std::uint32_t>(b.size()));
  put16(b, 2, static_cast<std::uint32_t>(text ? value.size() / 2 : value.size()));
  put16(b, 4, text ? 1 : 0);
  pad(b);
  return b;
}

inline std::string utf16_text(std::string_view s) {
  std::string out;
  for (const char c : s) {
    out.push_back(c);
    out.push_back('\0');
  }
  out.append(2, '\0');
  return out;
}

inline std::string version_info(std::string_view product_version) {
  std::string fixed(52, '\0');
  put32(fixed, 0, 0xFEEF04BD);
  put32(fixed, 4, 0x00010000);
  const std::string strings = version_block("FileDescription", utf16_text("Tovi installer"), true) +
                              version_block("ProductVersion", utf16_text(product_version), true);
  const std::string table = version_block("000004b0", "", true, strings);
  return version_block("VS_VERSION_INFO", fixed, false,
                       version_block("StringFileInfo", "", true, table));
}

// The executable: `version_record` as the resource data (version_info(...)
// or anything else), then filler up to `size` bytes.
inline std::string installer_image(const std::string& version_record, std::size_t size) {
  constexpr std::uint32_t pe = 0x40;
  constexpr std::uint32_t optional_size = 240;
  constexpr std::uint32_t rsrc_file = 0x200;
  constexpr std::uint32_t rsrc_rva = 0x1000;
  std::string out(rsrc_file, '\0');
  out[0] = 'M';
  out[1] = 'Z';
  put32(out, 0x3C, pe);
  out.replace(pe, 4, std::string("PE\0\0", 4));
  put16(out, pe + 4, 0x8664);
  put16(out, pe + 6, 1);
  put16(out, pe + 20, optional_size);
  put16(out, pe + 22, 0x22);
  const std::uint32_t opt = pe + 24;
  put16(out, opt, 0x20B);
  put32(out, opt + 108, 16);
  std::string rsrc(0x58, '\0');
  put16(rsrc, 0x0E, 1);
  put32(rsrc, 0x10, 16);
  put32(rsrc, 0x14, 0x80000000U | 0x18);
  put16(rsrc, 0x18 + 0x0E, 1);
  put32(rsrc, 0x18 + 0x10, 1);
  put32(rsrc, 0x18 + 0x14, 0x80000000U | 0x30);
  put16(rsrc, 0x30 + 0x0E, 1);
  put32(rsrc, 0x30 + 0x10, 0x409);
  put32(rsrc, 0x30 + 0x14, 0x48);
  put32(rsrc, 0x48, rsrc_rva + 0x58);
  put32(rsrc, 0x4C, static_cast<std::uint32_t>(version_record.size()));
  rsrc += version_record;
  while (rsrc.size() % 0x200 != 0)
    rsrc.push_back('\0');
  put32(out, opt + 112 + 2 * 8, rsrc_rva);
  put32(out, opt + 112 + 2 * 8 + 4, static_cast<std::uint32_t>(rsrc.size()));
  const std::uint32_t section = opt + optional_size;
  out.replace(section, 5, ".rsrc");
  put32(out, section + 8, static_cast<std::uint32_t>(rsrc.size()));
  put32(out, section + 12, rsrc_rva);
  put32(out, section + 16, static_cast<std::uint32_t>(rsrc.size()));
  put32(out, section + 20, rsrc_file);
  out += rsrc;
  for (std::size_t i = out.size(); i < size; ++i)
    out.push_back(static_cast<char>((i * 131) ^ (i >> 8)));
  return out;
}

inline std::string installer_image_of(std::string_view product_version, std::size_t size) {
  return installer_image(version_info(product_version), size);
}

}  // namespace pondel_test
