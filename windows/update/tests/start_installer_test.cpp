// The installer start under Wine: a stand-in installer (with a version record
// as the real one has) is checked again and started detached with exactly
// the arguments of the plan, blanks and quotes included; one changed since
// its check, or missing, is not started; and while the start holds the file,
// others may read it but not write it.
#include "win_update/start_installer.hpp"

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "update/build.hpp"
#include "update/signature.hpp"

namespace {

// GetModuleFileNameW returns the length without the null, and the string is cut to it. The buffer
// is four times MAX_PATH, so longer paths fit too.
std::filesystem::path own_folder() {
  std::wstring path(MAX_PATH * 4, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return std::filesystem::path(path).parent_path();
}

// A file that does not exist reads as an empty string; ran() relies on that while the log has not
// been written.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Its parts are public: the refusal cases change them.
class StartInstaller : public testing::Test {
 public:
  // Also called by hand for each refusal case, so it must rebuild everything a case may have
  // changed: the installer's bytes, the key and the plan.
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("pondel-start-installer-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(folder_);
    log_ = folder_ / "standin.log";
    ASSERT_NE(SetEnvironmentVariableW(L"PONDEL_STANDIN_LOG", log_.wstring().c_str()), 0);
    bytes_ = read(own_folder() / "update_test_standin.exe");
    ASSERT_FALSE(bytes_.empty());
    installer_ = folder_ / "update-installer.exe";
    write(installer_, bytes_);
    // A new key each time. The test signs the bytes itself and puts the matching public key in the
    // plan, so the untouched file passes the check.
    const update::Seed seed = update::new_seed();
    plan_.installer = installer_;
    // A blank, an inner quote and a backslash at the end are what Windows command-line quoting can
    // get wrong.
    plan_.arguments = {"/S", "/NOSTART", "two words", R"(a"quote)", R"(trailing\)"};
    plan_.version = "0.2.3";
    // Filled by position, so the order must follow the fields of the structure.
    plan_.expected = {update::to_base64(update::sign(std::as_bytes(std::span(bytes_)), seed)),
                      update::public_key_of(seed), *update::parse_version("0.2.3"),
                      *update::parse_version("0.2.2"), update::build_max_update_bytes()};
  }
  void TearDown() override {
    // Errors are dropped, since Windows refuses to delete a program that is still running and that
    // should not fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  // What the stand-in wrote once it ran, or after a few seconds nothing.
  std::string ran() const {
    std::string line;
    // Waits up to 100 * 50 ms, about five seconds, and stops at the newline that ends the record.
    // Where nothing is expected to run, the whole time passes.
    for (int i = 0; i < 100 && line.find('\n') == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      line = read(log_);
    }
    return line;
  }

  std::filesystem::path folder_;
  std::filesystem::path log_;
  std::filesystem::path installer_;
  std::string bytes_;
  update::InstallPlan plan_;
};

TEST_F(StartInstaller, StartsDetachedWithTheArgumentsAsGiven) {
  const auto started = win_update::start_installer(plan_);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(ran(), "ran /S /NOSTART two words a\"quote trailing\\\n");
}

TEST_F(StartInstaller, WhatNoLongerChecksIsNotStarted) {
  struct Case {
    const char* name;
    void (*change)(StartInstaller&);
    const char* says;
  };
  // One case for each stage of the refusal: the signature, then the version with a signature that
  // still matches, then the opening of the file, which fails before any check. The lambdas capture
  // nothing, so they convert to plain function pointers.
  const std::vector<Case> cases = {
      {"changed since its check",
       [](StartInstaller& t) {
         std::string changed = t.bytes_;
         // Flips one bit in the middle: the byte is sure to differ while the size stays the same.
         changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 0x01);
         write(t.installer_, changed);
       },
       "no longer checks: the signature does not match"},
      {"another version than offered",
       [](StartInstaller& t) { t.plan_.expected.offered = *update::parse_version("0.2.4"); },
       "no longer checks: the installer is version 0.2.3, the feed offers 0.2.4"},
      {"deleted", [](StartInstaller& t) { std::filesystem::remove(t.installer_); }, "cannot open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has run this once already; running it again undoes the change of the case
    // before.
    SetUp();
    c.change(*this);
    const auto started = win_update::start_installer(plan_);
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().find(c.says), std::string::npos) << started.error();
    EXPECT_EQ(ran(), "");
  }
}

TEST_F(StartInstaller, AHeldFileMayBeReadButNotWritten) {
  const auto held = platform::HeldFile::open(installer_);
  ASSERT_TRUE(held) << held.error();
  // Shares everything itself, so a refusal can only come from the sharing mode of the held handle.
  HANDLE writer = CreateFileW(installer_.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  // Deleting needs a right that the held handle does not share either, so the file cannot be
  // swapped for another.
  EXPECT_EQ(DeleteFileW(installer_.c_str()), 0);
  // Sharing only reading works because the held handle itself does no more than read; had it write
  // access, this open would fail.
  HANDLE reader = CreateFileW(installer_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  const auto mapped = held->bytes();
  ASSERT_TRUE(mapped) << mapped.error();
  EXPECT_EQ(mapped->size(), bytes_.size());
}

}  // namespace
