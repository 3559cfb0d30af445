// The executable's resources as Windows reads them: the version record with
// the character's name and version, the icon that stands in for a missing
// pet.ico, and the manifest (per-monitor v2 DPI awareness, Windows 10/11,
// UTF-8).
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#ifndef PONDEL_APP_EXE
#define PONDEL_APP_EXE ""  // the build names the executable under test
#endif

namespace {

std::wstring exe_path() {
  const std::string utf8 = PONDEL_APP_EXE;
  std::wstring path(utf8.begin(), utf8.end());  // an ASCII build path
  // The Linux path of the build tree, as Wine maps it.
  return L"Z:" + path;
}

std::wstring version_string(const std::vector<char>& info, const wchar_t* name) {
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
  void* value = nullptr;
  UINT size = 0;
  if (VerQueryValueW(info.data(), key.c_str(), &value, &size) == 0 || size == 0) return {};
  return {static_cast<const wchar_t*>(value)};
}

TEST(Resources, VersionRecordNamesTheCharacterAndItsVersion) {
  const std::wstring path = exe_path();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0U);
  std::vector<char> info(size);
  ASSERT_NE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()), 0);
  EXPECT_EQ(version_string(info, L"ProductName"), L"Tovi");
  EXPECT_EQ(version_string(info, L"FileDescription"), L"Tovi");
  EXPECT_EQ(version_string(info, L"ProductVersion"), L"0.2.2");
  EXPECT_EQ(version_string(info, L"OriginalFilename"), L"Tovi.exe");

  void* fixed = nullptr;
  UINT fixed_size = 0;
  ASSERT_NE(VerQueryValueW(info.data(), L"\\", &fixed, &fixed_size), 0);
  const auto* v = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  EXPECT_EQ(v->dwFileVersionMS, 0x00000002U);  // 0.2
  EXPECT_EQ(v->dwFileVersionLS, 0x00020009U);  // .2, build 9
}

TEST(Resources, IconAndManifestAreThere) {
  const std::wstring path = exe_path();
  HMODULE exe = LoadLibraryExW(path.c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(exe, nullptr);
  for (int size : {16, 32, 48, 256}) {
    SCOPED_TRACE(size);
    auto* icon =
        static_cast<HICON>(LoadImageW(exe, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
    ASSERT_NE(icon, nullptr);
    ICONINFO parts{};
    ASSERT_NE(GetIconInfo(icon, &parts), 0);
    BITMAP colour{};
    GetObjectW(parts.hbmColor, sizeof colour, &colour);
    EXPECT_EQ(colour.bmWidth, size);
    DeleteObject(parts.hbmColor);
    DeleteObject(parts.hbmMask);
    DestroyIcon(icon);
  }

  HRSRC found = FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr);
  const auto* text = static_cast<const char*>(LockResource(LoadResource(exe, found)));
  const std::string_view manifest(text, SizeofResource(exe, found));
  EXPECT_NE(manifest.find("<dpiAwareness"), std::string_view::npos);
  EXPECT_NE(manifest.find(">PerMonitorV2<"), std::string_view::npos);
  EXPECT_NE(manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string_view::npos);
  EXPECT_NE(manifest.find("<activeCodePage"), std::string_view::npos);
  EXPECT_NE(manifest.find(">UTF-8<"), std::string_view::npos);
  FreeLibrary(exe);
}

}  // namespace
