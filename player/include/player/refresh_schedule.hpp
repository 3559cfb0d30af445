// When the next release check is due: hourly while the player has a
// release, and after a failure with nothing playable sooner, the wait
// doubling from 30 s up to an hour. Times are player clock seconds.
#pragma once

#include <optional>

namespace player {

class RefreshSchedule {
 public:
  static constexpr double first_retry_s = 30.0;
  static constexpr double hourly_s = 3600.0;

  // A check starts: nothing is due until its end schedules the next one.
  void clear() { due_.reset(); }
  // A check or keep job succeeded.
  void succeeded(double now);
  // A check or keep job failed; `playable`: the player has an engine.
  void failed(double now, bool playable);

  bool is_due(double now) const { return due_ && now >= *due_; }
  std::optional<double> due() const { return due_; }
  double retry_delay() const { return retry_delay_; }

 private:
  std::optional<double> due_;
  double retry_delay_ = first_retry_s;
};

}  // namespace player
