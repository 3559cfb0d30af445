/*
 * Sets the next due time: hourly after success or while something is playable, otherwise after
 * waits that double up to an hour.
 */
#include "player/refresh_schedule.hpp"

#include <algorithm>

namespace player {

void RefreshSchedule::succeeded(double now) {
  retry_delay_ = first_retry_s;
  due_ = now + hourly_s;
}

void RefreshSchedule::failed(double now, bool playable) {
  if (playable) {
    due_ = now + hourly_s;
    return;
  }
  due_ = now + retry_delay_;
  retry_delay_ = std::min(retry_delay_ * 2, hourly_s);
}

}  // namespace player
