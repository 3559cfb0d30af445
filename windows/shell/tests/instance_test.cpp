/*
 * Checks the lock that tells a first instance from a second, the calls that reach a running
 * instance through its window class, and the wait for another process to end. Mutex and class
 * names carry this process's id, so test runs side by side do not find each other's objects.
 */
#include "windows/instance.hpp"

#include <string>

#include <gtest/gtest.h>

#include "windows/messages.hpp"

namespace {

std::string unique_name(const char* what) {
  return std::string("Local\\pondel-test-") + what + "-" + std::to_string(GetCurrentProcessId());
}

TEST(InstanceLock, SecondLockOfTheSameNameFindsItRunning) {
  const std::string name = unique_name("lock");
  const win::InstanceLock first = win::lock_instance(name);
  ASSERT_NE(first.mutex, nullptr);
  EXPECT_FALSE(first.already_running);
  EXPECT_FALSE(first.error.has_value());

  // Taken while first.mutex is still open. A named mutex vanishes with its last handle, so closing
  // the first one earlier would leave nothing to find here.
  const win::InstanceLock second = win::lock_instance(name);
  EXPECT_TRUE(second.already_running);
  if (second.mutex != nullptr) CloseHandle(second.mutex);

  // Another name is another character: both run side by side.
  const win::InstanceLock other = win::lock_instance(unique_name("other"));
  EXPECT_FALSE(other.already_running);
  CloseHandle(other.mutex);
  CloseHandle(first.mutex);
}

TEST(InstanceLock, NoRunningInstanceIsNotAskedOrWaitedFor) {
  const std::string klass = "Pondel.test.nobody." + std::to_string(GetCurrentProcessId());
  EXPECT_EQ(win::find_running(klass), nullptr);
  EXPECT_FALSE(win::post_to_running(klass, win::wm_app_launched, 0));
  EXPECT_FALSE(win::quit_running(klass, 2, 60000));
}

TEST(WaitForProcess, EndedChildIsSeenAndUnknownProcessIsNotWaitedFor) {
  // A process id that cannot be opened (0 is the idle process) waits for nothing.
  EXPECT_FALSE(win::wait_for_process(0, 60000));

  // A writable array, because CreateProcessW may modify the command line it is given.
  wchar_t command[] = L"cmd.exe /c exit 0";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  ASSERT_NE(CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                           nullptr, &startup, &child),
            0);
  // The child may have ended already. Its handle stays open until after the wait, which keeps the
  // process id from being reused.
  EXPECT_TRUE(win::wait_for_process(child.dwProcessId, 60000));
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
}

}  // namespace
