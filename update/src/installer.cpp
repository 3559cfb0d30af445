/*
 * Decides whether a downloaded installer may be used, from its size, its signature and the product
 * version in its Windows version resource. check_installer runs the tests in that order and stops
 * at the first failure, so it parses the executable after the signature has held. The version is
 * reached through PeReader, which turns the headers into a section list, then entry, which steps
 * down the resource directory, then block_at and children_of, which walk the record's nested
 * blocks. Failures come back as text for the caller to show or log.
 */
#include "update/installer.hpp"

#include <array>
#include <compare>
#include <optional>
#include <vector>

namespace update {
namespace {

// Larger version resources are refused; NSIS writes under 1 KB.
constexpr std::uint32_t max_version_bytes = 64 * 1024;
constexpr std::uint32_t rt_version = 16;

// Reads little-endian: the bytes 4D 5A give 0x5A4D. There is no bounds check, so the caller must
// know that at + 1 is inside the span.
std::uint16_t u16(std::span<const std::byte> b, std::size_t at) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(b[at]) |
                                    (std::to_integer<unsigned>(b[at + 1]) << 8));
}

std::uint32_t u32(std::span<const std::byte> b, std::size_t at) {
  return static_cast<std::uint32_t>(u16(b, at)) |
         (static_cast<std::uint32_t>(u16(b, at + 2)) << 16);
}

struct Section {
  std::uint32_t address = 0;  // its RVA
  std::uint32_t virtual_size = 0;
  std::uint32_t raw_size = 0;
  std::uint32_t raw_offset = 0;
};

// Reads an executable by file offset or by image address. read_headers must succeed before at_rva
// is of use, since it fills the section list; a second call would append the sections again. The
// file is held by reference and must outlive the reader.
class PeReader {
 public:
  explicit PeReader(const platform::HeldFile& file) : file_(file) {}

  // A short read is an error, so a returned vector has exactly `size` bytes and callers may index
  // up to there. The buffer is allocated before reading, so a size taken from the file has to be
  // bounded first, by its 16-bit field or by max_version_bytes.
  std::expected<std::vector<std::byte>, std::string> at_offset(std::uint64_t offset,
                                                               std::size_t size) const {
    std::vector<std::byte> out(size);
    auto got = file_.read_at(offset, out);
    if (!got) return std::unexpected("cannot read the file: " + got.error());
    if (*got != size) return std::unexpected(std::string("the file ends inside its headers"));
    return out;
  }

  // `size` bytes at a relative virtual address, all inside one section's data.
  std::expected<std::vector<std::byte>, std::string> at_rva(std::uint32_t rva,
                                                            std::uint32_t size) const {
    for (const Section& s : sections_) {
      const std::uint64_t span = std::max(s.virtual_size, s.raw_size);
      if (rva < s.address || rva - s.address >= span) continue;
      const std::uint64_t into = rva - s.address;
      // The section must also have the bytes in the file, not just in memory. With address 0x5000
      // and raw size 0x400, 0x20 bytes at 0x5390 end at 0x3B0 and pass; at 0x53F0 they would end
      // at 0x410 and are refused. The 64-bit `into` keeps the sum from wrapping.
      if (into + size > s.raw_size)
        return std::unexpected(std::string("the version record lies outside its section"));
      return at_offset(std::uint64_t{s.raw_offset} + into, size);
    }
    return std::unexpected(std::string("the version record lies in no section"));
  }

  // The resource directory's address; none when the file has no resources.
  std::expected<std::uint32_t, std::string> read_headers() {
    auto dos = at_offset(0, 64);
    if (!dos) return std::unexpected(std::string("not a Windows executable"));
    if (u16(*dos, 0) != 0x5A4D) return std::unexpected(std::string("not a Windows executable"));
    const std::uint32_t pe = u32(*dos, 0x3C);
    auto coff = at_offset(pe, 24);
    if (!coff || u32(*coff, 0) != 0x00004550)
      return std::unexpected(std::string("not a Windows executable"));
    const std::uint16_t section_count = u16(*coff, 6);
    const std::uint16_t optional_size = u16(*coff, 20);
    auto optional = at_offset(std::uint64_t{pe} + 24, optional_size);
    if (!optional || optional_size < 2)
      return std::unexpected(std::string("the executable's optional header is missing"));
    const std::uint16_t magic = u16(*optional, 0);
    // The directory list starts at 112 in a 64-bit image and at 96 in a 32-bit one; its entry
    // count sits in the four bytes before it.
    const std::size_t directories = magic == 0x20B ? 112 : magic == 0x10B ? 96 : 0;
    if (directories == 0 || optional_size < directories)
      return std::unexpected(std::string("the executable's optional header is unknown"));
    const std::uint32_t count = u32(*optional, directories - 4);
    // Resources are the third directory, at eight bytes an entry, so a 64-bit image needs an
    // optional header of at least 112 + 24 = 136 bytes before the address at 128 may be read.
    if (count < 3 || optional_size < directories + std::size_t{3} * 8)
      return std::unexpected(std::string("the executable has no resources"));
    const std::uint32_t resources = u32(*optional, directories + std::size_t{2} * 8);
    const std::uint64_t table_at = std::uint64_t{pe} + 24 + optional_size;
    const std::size_t table_size = std::size_t{section_count} * 40;
    auto table = at_offset(table_at, table_size);
    if (!table) return std::unexpected(table.error());
    for (std::size_t i = 0; i < section_count; ++i) {
      const std::size_t at = i * 40;
      // The file stores the virtual size at 8, before the address at 12; the order here follows
      // Section, not the table.
      sections_.push_back(
          {u32(*table, at + 12), u32(*table, at + 8), u32(*table, at + 16), u32(*table, at + 20)});
    }
    if (resources == 0) return std::unexpected(std::string("the executable has no resources"));
    return resources;
  }

 private:
  const platform::HeldFile& file_;
  std::vector<Section> sections_;
};

// One entry of a resource directory: the subdirectory or data entry it points
// at, relative to the directory's root. `id`: the entry with that number;
// none: the first entry.
std::expected<std::uint32_t, std::string> entry(const PeReader& pe, std::uint32_t root,
                                                std::uint32_t directory,
                                                std::optional<std::uint32_t> id,
                                                bool subdirectory) {
  const std::string missing = "the executable has no version record";
  auto head = pe.at_rva(root + directory, 16);
  if (!head) return std::unexpected(missing);
  const std::uint32_t count = std::uint32_t{u16(*head, 12)} + u16(*head, 14);
  auto entries = pe.at_rva(root + directory + 16, count * 8);
  if (!entries) return std::unexpected(missing);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t name = u32(*entries, std::size_t{i} * 8);
    const std::uint32_t target = u32(*entries, std::size_t{i} * 8 + 4);
    if (id && name != *id) continue;
    // The high bit of the target marks a subdirectory. A mismatch with the expected level ends the
    // search, so a data entry is not read as a directory or the reverse.
    if (((target & 0x80000000U) != 0) != subdirectory) return std::unexpected(missing);
    return target & 0x7FFFFFFFU;
  }
  return std::unexpected(missing);
}

// The blocks of a VS_VERSIONINFO tree: wLength, wValueLength, wType, a
// null-terminated UTF-16 key, then the value and the children, each
// aligned to four bytes.
struct Block {
  std::size_t start = 0;
  std::size_t end = 0;
  std::u16string key;
  std::size_t value = 0;  // where the value begins
  std::size_t children = 0;
};

// Parses the block at `at`; none when its length or its key runs past `limit`, the end of the
// parent. Offsets are aligned from the start of the record. In the outer block the 15-letter key
// has its null at 6 + 30 = 36, so the value begins at align(38) = 40, and a 52-byte binary value
// puts the children at 92.
std::optional<Block> block_at(std::span<const std::byte> v, std::size_t at, std::size_t limit) {
  const auto align = [](std::size_t n) { return (n + 3) & ~std::size_t{3}; };
  if (at + 6 > limit) return std::nullopt;
  Block b;
  b.start = at;
  const std::size_t length = u16(v, at);
  if (length < 6 || at + length > limit) return std::nullopt;
  b.end = at + length;
  const std::size_t value_length = u16(v, at + 2);
  const bool text = u16(v, at + 4) == 1;
  std::size_t k = at + 6;
  for (;; k += 2) {
    if (k + 2 > b.end) return std::nullopt;
    const char16_t c = u16(v, k);
    if (c == 0) break;
    b.key.push_back(c);
  }
  b.value = align(k + 2);
  // A text value's length counts UTF-16 units, a binary one's counts bytes. The cap at b.end keeps
  // an overlong value from pushing the children outside the block.
  b.children = std::min(b.end, align(b.value + (text ? value_length * 2 : value_length)));
  return b;
}

// Stops at the first malformed child and keeps those before it. The walk moves forward because
// block_at refuses lengths under 6.
std::vector<Block> children_of(std::span<const std::byte> v, const Block& parent) {
  std::vector<Block> out;
  for (std::size_t at = parent.children; at < parent.end;) {
    auto child = block_at(v, at, parent.end);
    if (!child) break;
    out.push_back(*child);
    at = (child->end + 3) & ~std::size_t{3};
  }
  return out;
}

std::expected<std::string, std::string> text_value(std::span<const std::byte> v, const Block& b,
                                                   std::string_view key) {
  std::string out;
  // Ends at a null or at the block's end, whichever comes first, without using the stored value
  // length. A block with no value gives an empty string, which parse_version then refuses.
  for (std::size_t at = b.value; at + 2 <= b.end; at += 2) {
    const char16_t c = u16(v, at);
    if (c == 0) break;
    if (c < 0x20 || c > 0x7E) {
      return std::unexpected("the version record's " + std::string(key) + " is not plain text");
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

}  // namespace

std::expected<std::string, std::string> version_record_text(const platform::HeldFile& file,
                                                            std::string_view key) {
  PeReader pe(file);
  auto root = pe.read_headers();
  if (!root) return std::unexpected(root.error());
  // The resource tree has three levels: type, name and language. The type is asked for by number,
  // the other two take the first entry, and the last must lead to data.
  auto types = entry(pe, *root, 0, rt_version, true);
  if (!types) return std::unexpected(types.error());
  auto names = entry(pe, *root, *types, std::nullopt, true);
  if (!names) return std::unexpected(names.error());
  auto data_entry = entry(pe, *root, *names, std::nullopt, false);
  if (!data_entry) return std::unexpected(data_entry.error());
  auto data = pe.at_rva(*root + *data_entry, 16);
  if (!data) return std::unexpected(data.error());
  const std::uint32_t size = u32(*data, 4);
  if (size > max_version_bytes)
    return std::unexpected(std::string("the executable's version record is too large"));
  // The data entry holds an image address, so the root is not added as it is for directory
  // targets.
  auto bytes = pe.at_rva(u32(*data, 0), size);
  if (!bytes) return std::unexpected(bytes.error());
  const std::span<const std::byte> v(*bytes);
  const auto top = block_at(v, 0, v.size());
  if (!top || top->key != u"VS_VERSION_INFO")
    return std::unexpected(std::string("the executable's version record is malformed"));
  const std::u16string wanted(key.begin(), key.end());
  for (const Block& info : children_of(v, *top)) {
    if (info.key != u"StringFileInfo") continue;
    for (const Block& table : children_of(v, info)) {
      for (const Block& string : children_of(v, table)) {
        if (string.key == wanted) return text_value(v, string, key);
      }
    }
  }
  return std::unexpected("the executable's version record has no " + std::string(key));
}

std::expected<std::string, std::string> product_version(const platform::HeldFile& file) {
  return version_record_text(file, "ProductVersion");
}

std::expected<void, std::string> check_installer(const platform::HeldFile& file,
                                                 const InstallerExpectations& expected) {
  // Size goes first because verify takes in the whole file.
  if (auto fits = within_cap(file.size(), expected.max_bytes); !fits) return fits;
  const auto signature = parse_signature(expected.signature_base64);
  if (!signature) return std::unexpected(signature.error());
  const auto holds = verify(file, *signature, expected.key);
  if (!holds) return std::unexpected("cannot read the file: " + holds.error());
  if (!*holds) return std::unexpected(std::string("the signature does not match"));
  // Only now is the record the signer's.
  const auto recorded = product_version(file);
  if (!recorded) return std::unexpected(recorded.error());
  const auto version = parse_version(*recorded);
  if (!version) return std::unexpected("the installer's version record: " + version.error());
  // The text includes build metadata, which compare ignores: a file recorded as 1.4.0+2 is refused
  // when the feed offers 1.4.0+1.
  if (version->text() != expected.offered.text()) {
    return std::unexpected("the installer is version " + version->text() + ", the feed offers " +
                           expected.offered.text());
  }
  // A valid signature also fits older releases, so this keeps a signed but older installer, or the
  // running version again, from being accepted.
  if (std::is_lteq(compare(*version, expected.running))) {
    return std::unexpected("the installer's version " + version->text() + " is not newer than " +
                           expected.running.text());
  }
  return {};
}

std::expected<void, std::string> check_installer_file(const std::filesystem::path& path,
                                                      const InstallerExpectations& expected) {
  const auto opened = platform::HeldFile::open(path);
  if (!opened) return std::unexpected("cannot open the file: " + opened.error());
  return check_installer(*opened, expected);
}

}  // namespace update
