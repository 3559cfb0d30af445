// What makes a downloaded installer the one the feed offered: its Ed25519
// signature over the whole file, and then the version its own version record
// gives (the ProductVersion text of the PE version resource, which NSIS's
// VIAddVersionKey writes). The signature covers that record, so whoever
// changes the feed can no longer offer an old signed installer as a new
// version. Files are read in pieces through a held handle. Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/files.hpp"
#include "update/signature.hpp"
#include "update/version.hpp"

namespace update {

// One text of a Windows executable's version record ("ProductName"), plain
// ASCII. The error says what is missing or malformed.
std::expected<std::string, std::string> version_record_text(const platform::HeldFile& file,
                                                            std::string_view key);
// Its ProductVersion.
std::expected<std::string, std::string> product_version(const platform::HeldFile& file);

struct InstallerExpectations {
  std::string signature_base64;
  PublicKey key{};
  Version offered;  // the feed's sparkle:version
  Version running;
  std::uint64_t max_bytes = 0;
};

// Within the cap, signed, and carrying exactly the offered version, which is
// newer than the running one; the error says which failed.
std::expected<void, std::string> check_installer(const platform::HeldFile& file,
                                                 const InstallerExpectations& expected);

// check_installer over the file at `path`, opened and held for the check.
std::expected<void, std::string> check_installer_file(const std::filesystem::path& path,
                                                      const InstallerExpectations& expected);

}  // namespace update
