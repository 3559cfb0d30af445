// Keys and signatures for the update feed, in the forms an appcast carries:
//   keygen KEYFILE                        new private key, prints the public key
//   sign-update KEYFILE FILE              sparkle:edSignature="…" length="N"
//   verify-update PUBLICKEY FILE SIGNATURE  exit 0 when it holds, 1 otherwise
// verify-update makes exactly the updater's check.
#include <filesystem>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "base/utf8_path.hpp"
#include "command.hpp"
#include "io.hpp"
#include "platform/files.hpp"
#include "update/build.hpp"
#include "update/signature.hpp"

namespace tool {
namespace {

// Creates the key file readable and writable by its owner only, and never
// over an existing file; a file that could not be written whole is removed.
std::expected<void, std::string> write_new_private(std::string_view utf8_path,
                                                   const std::string& text) {
  const std::filesystem::path path = base::path_from_utf8(utf8_path);
  auto file = platform::NewFile::create(path, platform::NewFile::Access::owner_only);
  if (!file) return std::unexpected(file.error());
  auto written = file->write(std::as_bytes(std::span(text)));
  if (written) written = file->flush_to_disk();
  file->close();
  if (!written) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  return written;
}

std::expected<update::Seed, std::string> read_seed(std::string_view keyfile) {
  auto text = read_file(keyfile);
  if (!text) return std::unexpected("cannot read " + std::string(keyfile) + ": " + text.error());
  return update::parse_seed(*text);
}

}  // namespace

int run_keygen(std::span<const std::string_view> args) {
  if (args.size() != 1) {
    std::cerr << "keygen: expected one KEYFILE\n";
    return exit_usage;
  }
  update::Seed seed = update::new_seed();
  const std::string line = update::to_base64(seed) + "\n";
  seed.fill(0);
  if (auto written = write_new_private(args[0], line); !written) {
    std::cerr << "keygen: cannot create " << args[0] << ": " << written.error() << '\n';
    return exit_refused;
  }
  const auto kept = read_seed(args[0]);
  if (!kept) {
    std::cerr << "keygen: " << kept.error() << '\n';
    return exit_refused;
  }
  std::cout << update::to_base64(update::public_key_of(*kept)) << '\n';
  return exit_ok;
}

int run_sign_update(std::span<const std::string_view> args) {
  if (args.size() != 2) {
    std::cerr << "sign-update: expected KEYFILE FILE\n";
    return exit_usage;
  }
  const auto seed = read_seed(args[0]);
  if (!seed) {
    std::cerr << "sign-update: " << seed.error() << '\n';
    return exit_refused;
  }
  const auto bytes = read_file(args[1]);
  if (!bytes) {
    std::cerr << "sign-update: cannot read " << args[1] << ": " << bytes.error() << '\n';
    return exit_refused;
  }
  const update::Signature signature = update::sign(std::as_bytes(std::span(*bytes)), *seed);
  std::cout << "sparkle:edSignature=\"" << update::to_base64(signature) << "\" length=\""
            << bytes->size() << "\"\n";
  return exit_ok;
}

int run_verify_update(std::span<const std::string_view> args) {
  if (args.size() != 3) {
    std::cerr << "verify-update: expected PUBLICKEY FILE SIGNATURE\n";
    return exit_usage;
  }
  const auto key = update::parse_public_key(args[0]);
  if (!key) {
    std::cerr << "verify-update: " << key.error() << '\n';
    return exit_refused;
  }
  const auto path = base::path_from_utf8(args[1]);
  if (auto checked = update::verify_file(path, args[2], *key, update::build_max_update_bytes());
      !checked) {
    std::cerr << "verify-update: " << checked.error() << '\n';
    return exit_refused;
  }
  std::cout << "ok\n";
  return exit_ok;
}

}  // namespace tool
