// The message loop's host on Windows: the shell's loop (shell/message_loop.hpp)
// over the real message queue, the menu and the waitable-timer sleep.
//
// With debugging on it writes, every 10 s, how often the loop woke and how
// many frames it put on the window in that time: "[app] loop: W wake-ups,
// D draws in 10.0 s".
//
// Threads: the main thread only.
#pragma once

#include <cstdint>
#include <optional>

#include "app_windows.hpp"
#include "shell/message_loop.hpp"
#include "windows/message_wait.hpp"

namespace win {

class LoopHost final : public shell::LoopHost {
 public:
  LoopHost(AppWindows& windows, bool debug);

  double now() override;
  bool dispatch_messages() override;
  void open_menu(bool from_tray) override;
  std::optional<double> tick(double now) override;
  void wait(double delay) override;

  bool has_timer() const { return wait_.has_timer(); }

 private:
  void count(double now);

  AppWindows& windows_;
  MessageWait wait_;
  bool debug_ = false;
  double window_start_ = -1;
  std::uint64_t wake_ups_at_start_ = 0;
  std::uint64_t draws_at_start_ = 0;
};

}  // namespace win
