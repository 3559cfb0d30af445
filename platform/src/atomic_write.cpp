/*
 * Replaces a file by writing the new bytes to a temporary one, flushing it and renaming it over
 * the target. The target keeps its old content until that rename. An error comes back with the
 * step it happened in, and once the temporary file has been created, a failing step removes it
 * again.
 */
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/files.hpp"
#include "platform/random.hpp"

namespace platform {

std::expected<void, std::string> rename_with_retries(const std::filesystem::path& from,
                                                     const std::filesystem::path& to) {
  // Doubles after each failure: 20, 40, 80 and 160 ms, so five failed attempts sleep 300 ms in
  // all.
  std::chrono::milliseconds wait{20};
  for (int attempt = 1;; ++attempt) {
    auto renamed = rename_replacing(from, to);
    if (renamed || attempt == 5) return renamed;
    std::this_thread::sleep_for(wait);
    wait *= 2;
  }
}

std::expected<void, WriteFailure> write_file_atomically(
    const std::filesystem::path& path, std::string_view bytes,
    const std::filesystem::path& temporary, const std::function<void()>& before_rename) {
  using Step = WriteFailure::Step;
  std::filesystem::path temp = temporary;
  if (temp.empty()) {
    // The target's own folder, because a rename cannot move a file to another file system.
    temp = path.parent_path() / (random_hex16() + ".part");
  } else {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
  }
  auto file = NewFile::create(temp);
  if (!file) return std::unexpected(WriteFailure{Step::create, std::move(file.error())});
  auto fail = [&](Step step, std::string error) -> std::expected<void, WriteFailure> {
    file->close();
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    return std::unexpected(WriteFailure{step, std::move(error)});
  };
  if (auto w = file->write(std::as_bytes(std::span(bytes.data(), bytes.size()))); !w) {
    return fail(Step::write, std::move(w.error()));
  }
  // Flushed before the rename, so that the target's name is not given to bytes still waiting to be
  // written.
  if (auto f = file->flush_to_disk(); !f) return fail(Step::write, std::move(f.error()));
  file->close();
  if (before_rename) before_rename();
  if (auto r = rename_with_retries(temp, path); !r)
    return fail(Step::replace, std::move(r.error()));
  return {};
}

}  // namespace platform
