#include "platform/files.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sddl.h>

#include "windows/text.hpp"

namespace platform {

struct NewFile::Handle {
  HANDLE file = INVALID_HANDLE_VALUE;
};

namespace {

// The process's user as an SID string ("S-1-5-21-…"); none when the token
// cannot be read.
std::optional<std::wstring> user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  std::optional<std::wstring> out;
  if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    wchar_t* text = nullptr;
    if (ConvertSidToStringSidW(user->User.Sid, &text)) {
      out = text;
      LocalFree(text);
    }
  }
  CloseHandle(token);
  return out;
}

std::string error_text(DWORD err) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, err, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = n > 0 ? win::to_utf8(std::wstring_view(text, n)) : std::string();
  if (text != nullptr) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) {
    out.pop_back();
  }
  if (out.empty()) out = "system error " + std::to_string(err);
  return out;
}

}  // namespace

std::expected<std::string, ReadFailure> read_file_at_most(const std::filesystem::path& path,
                                                          std::uint64_t max_bytes) {
  // A folder fails to open here: without FILE_FLAG_BACKUP_SEMANTICS
  // CreateFileW refuses directories.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(ReadFailure{error_text(GetLastError())});
  const auto too_large = [&] {
    CloseHandle(h);
    return std::unexpected(
        ReadFailure{"larger than " + std::to_string(max_bytes) + " bytes", true});
  };
  std::string out;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(h, &size) && size.QuadPart > 0) {
    if (static_cast<std::uint64_t>(size.QuadPart) > max_bytes) return too_large();
    out.reserve(static_cast<std::size_t>(size.QuadPart));
  }
  char chunk[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, chunk, sizeof chunk, &got, nullptr)) {
      const DWORD err = GetLastError();
      CloseHandle(h);
      return std::unexpected(ReadFailure{error_text(err)});
    }
    if (got == 0) break;
    // The file may grow while it is read.
    if (std::uint64_t{got} > max_bytes - out.size()) return too_large();
    out.append(chunk, got);
  }
  CloseHandle(h);
  return out;
}

struct HeldFile::Handle {
  HANDLE file = INVALID_HANDLE_VALUE;
  HANDLE mapping = nullptr;
  const void* view = nullptr;
  ~Handle() {
    if (view != nullptr) UnmapViewOfFile(view);
    if (mapping != nullptr) CloseHandle(mapping);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
};

HeldFile::HeldFile(std::unique_ptr<Handle> handle, std::uint64_t size)
    : handle_(std::move(handle)), size_(size) {}
HeldFile::HeldFile(HeldFile&&) noexcept = default;
HeldFile& HeldFile::operator=(HeldFile&&) noexcept = default;
HeldFile::~HeldFile() = default;

std::expected<HeldFile, std::string> HeldFile::open(const std::filesystem::path& path) {
  auto handle = std::make_unique<Handle>();
  // Others may read (and so run) it, never write, rename or delete it.
  handle->file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle->file == INVALID_HANDLE_VALUE) return std::unexpected(error_text(GetLastError()));
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle->file, &size)) return std::unexpected(error_text(GetLastError()));
  return HeldFile(std::move(handle), static_cast<std::uint64_t>(size.QuadPart));
}

std::expected<std::size_t, std::string> HeldFile::read_at(std::uint64_t offset,
                                                          std::span<std::byte> into) const {
  std::size_t got = 0;
  while (got < into.size()) {
    OVERLAPPED at{};
    const std::uint64_t from = offset + got;
    at.Offset = static_cast<DWORD>(from & 0xFFFFFFFFU);
    at.OffsetHigh = static_cast<DWORD>(from >> 32);
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(into.size() - got, 1U << 20));
    DWORD n = 0;
    if (!ReadFile(handle_->file, into.data() + got, want, &n, &at)) {
      const DWORD err = GetLastError();
      if (err == ERROR_HANDLE_EOF) break;
      return std::unexpected(error_text(err));
    }
    if (n == 0) break;
    got += n;
  }
  return got;
}

std::expected<std::span<const std::byte>, std::string> HeldFile::bytes() const {
  // An empty file cannot be mapped.
  if (size_ == 0) return std::span<const std::byte>();
  if (handle_->view == nullptr) {
    if (handle_->mapping == nullptr) {
      handle_->mapping = CreateFileMappingW(handle_->file, nullptr, PAGE_READONLY, 0, 0, nullptr);
      if (handle_->mapping == nullptr) return std::unexpected(error_text(GetLastError()));
    }
    handle_->view = MapViewOfFile(handle_->mapping, FILE_MAP_READ, 0, 0, 0);
    if (handle_->view == nullptr) return std::unexpected(error_text(GetLastError()));
  }
  return std::span(static_cast<const std::byte*>(handle_->view), static_cast<std::size_t>(size_));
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
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (access == Access::owner_only) {
    // Protected (nothing inherited), one entry: full access for this user.
    const std::optional<std::wstring> user = user_sid();
    if (!user) return std::unexpected(error_text(GetLastError()));
    const std::wstring sddl = L"D:P(A;;FA;;;" + *user + L")";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
      return std::unexpected(error_text(GetLastError()));
    }
    attributes.lpSecurityDescriptor = descriptor;
  }
  HANDLE h =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, descriptor != nullptr ? &attributes : nullptr,
                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD error = GetLastError();
  if (descriptor != nullptr) LocalFree(descriptor);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(error_text(error));
  auto handle = std::make_unique<Handle>();
  handle->file = h;
  return NewFile(std::move(handle));
}

std::expected<void, std::string> NewFile::write(std::span<const std::byte> bytes) {
  if (!handle_ || handle_->file == INVALID_HANDLE_VALUE) {
    return std::unexpected(error_text(ERROR_INVALID_HANDLE));
  }
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(handle_->file, bytes.data(), chunk, &written, nullptr)) {
      return std::unexpected(error_text(GetLastError()));
    }
    bytes = bytes.subspan(written);
  }
  return {};
}

std::expected<void, std::string> NewFile::flush_to_disk() {
  if (!handle_ || handle_->file == INVALID_HANDLE_VALUE) {
    return std::unexpected(error_text(ERROR_INVALID_HANDLE));
  }
  if (!FlushFileBuffers(handle_->file)) return std::unexpected(error_text(GetLastError()));
  return {};
}

void NewFile::close() {
  if (handle_ && handle_->file != INVALID_HANDLE_VALUE) {
    CloseHandle(handle_->file);
    handle_->file = INVALID_HANDLE_VALUE;
  }
}

std::expected<void, std::string> rename_replacing(const std::filesystem::path& from,
                                                  const std::filesystem::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return std::unexpected(error_text(GetLastError()));
  }
  return {};
}

std::filesystem::path full_path(const std::filesystem::path& path) {
  const std::wstring in = path.wstring();
  const DWORD n = GetFullPathNameW(in.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::vector<wchar_t> buf(n);
  const DWORD m = GetFullPathNameW(in.c_str(), n, buf.data(), nullptr);
  if (m == 0 || m >= n) return path;
  return {std::wstring(buf.data(), m)};
}

unsigned long process_id() {
  return GetCurrentProcessId();
}

}  // namespace platform
