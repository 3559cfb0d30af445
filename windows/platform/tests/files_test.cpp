// Files made for a secret under the real Windows API: the owner alone may
// open them, whatever the folder passes on to its other files.
#include "platform/files.hpp"

#include <windows.h>

#include <filesystem>
#include <string>

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include "windows/text.hpp"

namespace {

namespace fs = std::filesystem;

struct Dacl {
  bool is_protected = false;
  std::wstring text;  // the DACL in SDDL
};

Dacl dacl_of(const fs::path& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL acl = nullptr;
  Dacl out;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &acl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return out;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (GetSecurityDescriptorControl(descriptor, &control, &revision))
    out.is_protected = (control & SE_DACL_PROTECTED) != 0;
  wchar_t* text = nullptr;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    out.text = text;
    LocalFree(text);
  }
  LocalFree(descriptor);
  return out;
}

std::wstring current_user() {
  HANDLE token = nullptr;
  std::wstring out;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return out;
  unsigned char buffer[256];
  DWORD size = 0;
  wchar_t* text = nullptr;
  if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
    out = text;
    LocalFree(text);
  }
  CloseHandle(token);
  return out;
}

bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(WindowsFiles, AnOwnerOnlyFileGrantsItsOwnerAloneAndInheritsNothing) {
  const fs::path folder =
      fs::temp_directory_path() / ("pondel-files-" + std::to_string(GetCurrentProcessId()));
  fs::create_directories(folder);
  const fs::path secret = folder / "key";
  const fs::path plain = folder / "plain";
  fs::remove(secret);
  fs::remove(plain);
  ASSERT_TRUE(platform::NewFile::create(secret, platform::NewFile::Access::owner_only));
  ASSERT_TRUE(platform::NewFile::create(plain));

  // Real Windows keeps the protected DACL as given: one entry, this user's.
  // Wine keeps only what a Unix mode says (owner and SYSTEM, both full); in
  // both, no one else is let in, where the plain file lets everyone read.
  const Dacl mine = dacl_of(secret);
  const Dacl theirs = dacl_of(plain);
  SCOPED_TRACE(win::to_utf8(mine.text) + " beside " + win::to_utf8(theirs.text));
  const std::wstring user = L"(A;;FA;;;" + current_user() + L")";
  EXPECT_NE(mine.text.find(user), std::wstring::npos);
  std::wstring rest = mine.text.substr(mine.text.find(L'('));
  for (const std::wstring& allowed : {user, std::wstring(L"(A;;FA;;;SY)")}) {
    if (const auto at = rest.find(allowed); at != std::wstring::npos)
      rest.erase(at, allowed.size());
  }
  EXPECT_EQ(rest, L"") << "entries for anyone else";
  EXPECT_TRUE(mine.is_protected || under_wine()) << "nothing inherited from the folder";
  EXPECT_NE(theirs.text, mine.text);

  // Still the owner's to use: written, read back, removed.
  EXPECT_TRUE(platform::read_file(secret));
  EXPECT_FALSE(platform::NewFile::create(secret, platform::NewFile::Access::owner_only))
      << "never over an existing file";
  fs::remove_all(folder);
}

}  // namespace
