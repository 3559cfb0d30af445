// The few file operations whose behaviour differs between the systems:
// whole-file reads, durable writes, replacing renames and full paths, and
// the crash-safe write built from them. Everything else uses std::filesystem.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// The whole file's bytes. Any failure (missing, a folder, a read error) is
// the system's error text; the path is taken as it is, never through a
// narrow code page.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// read_file for a file that may hold at most `max_bytes`: a larger one is
// never read whole (nor held in memory), and its error has `too_large` set.
struct ReadFailure {
  std::string message;
  bool too_large = false;
};
std::expected<std::string, ReadFailure> read_file_at_most(const std::filesystem::path& path,
                                                          std::uint64_t max_bytes);

// A file created new for writing; closed when destroyed.
class NewFile {
 public:
  // Who may open the file afterwards: as the folder decides, or its owner
  // alone (a secret: mode 0600; on Windows a protected DACL that grants
  // only the owner, whatever the folder would have passed on).
  enum class Access : std::uint8_t { inherited, owner_only };

  // Fails (with the system's error text) when the file already exists.
  static std::expected<NewFile, std::string> create(const std::filesystem::path& path,
                                                    Access access = Access::inherited);

  NewFile(NewFile&&) noexcept;
  NewFile& operator=(NewFile&&) noexcept;
  ~NewFile();

  std::expected<void, std::string> write(std::span<const std::byte> bytes);
  // Flushes the file's data to the disk itself, not only to the system's cache.
  std::expected<void, std::string> flush_to_disk();
  void close();

  struct Handle;

 private:
  explicit NewFile(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// A file open for reading at any offset, which no one may change, rename or
// delete while it stays open (on Windows others may only read it; Linux has
// no such lock and the file is merely open). Closed when destroyed.
class HeldFile {
 public:
  // Fails with the system's error text: missing, a folder, in use by a writer.
  static std::expected<HeldFile, std::string> open(const std::filesystem::path& path);

  HeldFile(HeldFile&&) noexcept;
  HeldFile& operator=(HeldFile&&) noexcept;
  ~HeldFile();

  std::uint64_t size() const { return size_; }
  // Fills `into` from `offset` on, short only at the end of the file.
  std::expected<std::size_t, std::string> read_at(std::uint64_t offset,
                                                  std::span<std::byte> into) const;
  // The whole file mapped into memory, read-only, for as long as this object
  // lives: pages of the file, never a copy on the heap. Mapped on first use.
  std::expected<std::span<const std::byte>, std::string> bytes() const;

  struct Handle;

 private:
  HeldFile(std::unique_ptr<Handle> handle, std::uint64_t size);
  std::unique_ptr<Handle> handle_;
  std::uint64_t size_ = 0;
};

// Renames `from` to `to`, replacing a file already there.
std::expected<void, std::string> rename_replacing(const std::filesystem::path& from,
                                                  const std::filesystem::path& to);

// rename_replacing, five attempts in all, waiting 20, 40, 80 and 160 ms
// between them: on Windows a scanner or indexer may hold the target open for
// a moment.
std::expected<void, std::string> rename_with_retries(const std::filesystem::path& from,
                                                     const std::filesystem::path& to);

// Which step of write_file_atomically failed, with the system's error text.
struct WriteFailure {
  enum class Step : std::uint8_t { create, write, replace };
  Step step = Step::write;
  std::string text;
};

// Writes `bytes` to a temporary file in the same folder, flushes it to disk
// and renames it over `path` with rename_with_retries, so a crash never
// leaves a half-written file under that name. The temporary file is
// `temporary` when given (one that an interrupted write left behind is
// replaced), else a new random name ending in ".part". On failure the
// temporary file is gone. `before_rename` runs when the temporary file is
// complete, right before the rename (tests stop a process there).
std::expected<void, WriteFailure> write_file_atomically(
    const std::filesystem::path& path, std::string_view bytes,
    const std::filesystem::path& temporary = {}, const std::function<void()>& before_rename = {});

// The system's full form of `path` (GetFullPathNameW on Windows).
std::filesystem::path full_path(const std::filesystem::path& path);

// The process id, for texts that must differ between processes.
unsigned long process_id();

}  // namespace platform
