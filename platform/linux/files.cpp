/*
 * Carries out file reads, exclusive creation, writes, renames and path completion with POSIX
 * calls, and hands failures back as the text for errno. Whole-file reads share one loop: read_file
 * is read_file_at_most with the largest limit there is. HeldFile and NewFile keep their descriptor
 * in a Handle on the heap, which passes along when the object is moved. A NewFile is created,
 * written, optionally flushed and then closed; after that, further writes and flushes fail.
 */
#include "platform/files.hpp"

#include <cerrno>
#include <cstdio>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

struct NewFile::Handle {
  int fd = -1;
};

namespace {
std::string error_text(int err) {
  return std::generic_category().message(err);
}
}  // namespace

std::expected<std::string, ReadFailure> read_file_at_most(const std::filesystem::path& path,
                                                          std::uint64_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(ReadFailure{error_text(errno)});
  // Both size checks leave through here, so the descriptor is closed on either path.
  const auto too_large = [&] {
    ::close(fd);
    return std::unexpected(
        ReadFailure{"larger than " + std::to_string(max_bytes) + " bytes", true});
  };
  std::string out;
  struct stat st {};
  // The reported size serves only for an early refusal and to reserve memory. Files that report 0
  // although they have content, as many under /proc do, are still read by the loop, which enforces
  // the limit itself.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large();
    out.reserve(static_cast<std::size_t>(st.st_size));
  }
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // close() may change errno, so the read's error is saved first.
      const int err = errno;
      ::close(fd);
      return std::unexpected(ReadFailure{error_text(err)});
    }
    // The file may grow while it is read, or not be a regular one.
    if (static_cast<std::uint64_t>(n) > max_bytes - out.size()) return too_large();
    // out never grows past max_bytes, so the subtraction in the check above cannot wrap. With a
    // limit of 10 and 8 bytes held, 2 more are taken and 3 are refused.
    out.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

struct HeldFile::Handle {
  int fd = -1;
  void* mapped = nullptr;
  std::size_t mapped_size = 0;
  // Also runs when open() gives up halfway, so each part is released only if it was acquired.
  ~Handle() {
    if (mapped != nullptr) ::munmap(mapped, mapped_size);
    if (fd >= 0) ::close(fd);
  }
};

HeldFile::HeldFile(std::unique_ptr<Handle> handle, std::uint64_t size)
    : handle_(std::move(handle)), size_(size) {}
HeldFile::HeldFile(HeldFile&&) noexcept = default;
HeldFile& HeldFile::operator=(HeldFile&&) noexcept = default;
HeldFile::~HeldFile() = default;

std::expected<HeldFile, std::string> HeldFile::open(const std::filesystem::path& path) {
  auto handle = std::make_unique<Handle>();
  handle->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (handle->fd < 0) return std::unexpected(error_text(errno));
  struct stat st {};
  if (::fstat(handle->fd, &st) != 0) return std::unexpected(error_text(errno));
  // Linux opens a folder for reading without complaint, so it has to be turned away here; pipes
  // and devices, which have no fixed size to map, get EINVAL.
  if (!S_ISREG(st.st_mode))
    return std::unexpected(error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  return HeldFile(std::move(handle), static_cast<std::uint64_t>(st.st_size));
}

// pread takes its offset with each call and leaves the descriptor's own position alone, so reads
// do not depend on earlier ones. The loop goes on after a short read and stops at the end of the
// file: 32 bytes asked for at offset 90 of a 100-byte file give 10.
std::expected<std::size_t, std::string> HeldFile::read_at(std::uint64_t offset,
                                                          std::span<std::byte> into) const {
  std::size_t got = 0;
  while (got < into.size()) {
    const ssize_t n = ::pread(handle_->fd, into.data() + got, into.size() - got,
                              static_cast<off_t>(offset + got));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error_text(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::expected<std::span<const std::byte>, std::string> HeldFile::bytes() const {
  // mmap rejects a length of zero, so an empty file is answered without a mapping.
  if (size_ == 0) return std::span<const std::byte>();
  if (handle_->mapped == nullptr) {
    void* at =
        ::mmap(nullptr, static_cast<std::size_t>(size_), PROT_READ, MAP_PRIVATE, handle_->fd, 0);
    if (at == MAP_FAILED) return std::unexpected(error_text(errno));
    handle_->mapped = at;
    handle_->mapped_size = static_cast<std::size_t>(size_);
  }
  // The mapping belongs to the heap Handle, so the span stays valid when the HeldFile is moved.
  return std::span(static_cast<const std::byte*>(handle_->mapped), handle_->mapped_size);
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  auto read = read_file_at_most(path, std::numeric_limits<std::uint64_t>::max());
  if (!read) return std::unexpected(std::move(read.error().message));
  return std::move(*read);
}

NewFile::NewFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
NewFile::NewFile(NewFile&&) noexcept = default;
NewFile& NewFile::operator=(NewFile&&) noexcept = default;
NewFile::~NewFile() {
  close();
}

std::expected<NewFile, std::string> NewFile::create(const std::filesystem::path& path,
                                                    Access access) {
  const mode_t mode = access == Access::owner_only ? 0600 : 0644;
  // O_EXCL makes the check for an existing file and the creation one step, so two processes cannot
  // both create the same name. The umask can take further rights away from the mode.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(error_text(errno));
  auto handle = std::make_unique<Handle>();
  handle->fd = fd;
  return NewFile(std::move(handle));
}

std::expected<void, std::string> NewFile::write(std::span<const std::byte> bytes) {
  // A moved-from object has no handle and a closed one holds -1; both end as EBADF.
  if (!handle_ || handle_->fd < 0) return std::unexpected(error_text(EBADF));
  while (!bytes.empty()) {
    const ssize_t n = ::write(handle_->fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error_text(errno));
    }
    // write() may accept only part of the bytes, so the loop continues with the rest.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::string> NewFile::flush_to_disk() {
  if (!handle_ || handle_->fd < 0) return std::unexpected(error_text(EBADF));
  if (::fsync(handle_->fd) != 0) return std::unexpected(error_text(errno));
  return {};
}

void NewFile::close() {
  if (handle_ && handle_->fd >= 0) {
    ::close(handle_->fd);
    // Marks the file closed, so the destructor does not close the number again after it may have
    // gone to another file.
    handle_->fd = -1;
  }
}

std::expected<void, std::string> rename_replacing(const std::filesystem::path& from,
                                                  const std::filesystem::path& to) {
  // rename() swaps the target in one step, but only within one file system; across two it fails.
  if (std::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(error_text(errno));
  return {};
}

std::filesystem::path full_path(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  // Normalising works on the text alone: "/a/link/../b" becomes "/a/b" even if link is a symbolic
  // link elsewhere. If the path cannot be made absolute, it comes back unchanged.
  return ec ? path : p.lexically_normal();
}

unsigned long process_id() {
  return static_cast<unsigned long>(::getpid());
}

}  // namespace platform
