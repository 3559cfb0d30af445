// The installer start under Wine: a stand-in program started detached gets
// exactly the arguments of the plan, blanks and quotes included.
#include "win_update/start_installer.hpp"

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

std::filesystem::path own_folder() {
  std::wstring path(MAX_PATH * 4, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return std::filesystem::path(path).parent_path();
}

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(StartInstaller, StartsDetachedWithTheArgumentsAsGiven) {
  const std::filesystem::path log =
      std::filesystem::temp_directory_path() /
      ("pondel-start-installer-" + std::to_string(GetCurrentProcessId()) + ".log");
  std::filesystem::remove(log);
  ASSERT_NE(SetEnvironmentVariableW(L"PONDEL_STANDIN_LOG", log.wstring().c_str()), 0);
  update::InstallPlan plan;
  plan.installer = own_folder() / "update_test_standin.exe";
  plan.arguments = {"/S", "/NOSTART", "two words", R"(a"quote)", R"(trailing\)"};
  plan.version = "0.2.3";
  ASSERT_TRUE(win_update::start_installer(plan));
  std::string line;
  for (int i = 0; i < 400 && line.find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    line = read(log);
  }
  EXPECT_EQ(line, "ran /S /NOSTART two words a\"quote trailing\\\n");
  std::filesystem::remove(log);

  plan.installer = own_folder() / "no-such-installer.exe";
  const auto failed = win_update::start_installer(plan);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("WIN32_ERROR(2)"), std::string::npos) << failed.error();
}

}  // namespace
