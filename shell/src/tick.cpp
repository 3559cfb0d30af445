#include "shell/tick.hpp"

namespace shell {

double tick(double now, TickHost& host, NoticeQueue& notices, RescueState& rescue) {
  set_phase(rescue, LoopPhase::notices);
  heartbeat(rescue, clock_ms(now));
  for (const DesktopNotice& notice : notices.take_all())
    host.handle_notice(notice);

  set_phase(rescue, LoopPhase::other);
  host.updater_step(now);

  const bool with_player = host.has_player();
  bool redraw = false;
  if (with_player) {
    set_phase(rescue, LoopPhase::player);
    redraw = host.player_frame(now);
  }
  // Both flags are cleared whichever asked.
  if (host.take_redraw()) redraw = true;
  if (redraw) {
    set_phase(rescue, LoopPhase::draw);
    host.draw();
  }

  set_phase(rescue, LoopPhase::shows);
  host.player_reports();

  const bool playing = host.playing();
  if (const std::optional<double> due = host.controller_due(); due && now >= *due) {
    // Paused, the controller keeps quiet; playing, it does on battery saver.
    host.controller_tick(now, playing ? host.battery_saver() : true);
  }

  const std::optional<PlayerPace> pace =
      with_player ? std::optional<PlayerPace>(host.player_pace()) : std::nullopt;
  // The controller's next due time as its tick left it.
  const double delay = frame_delay(now, pace, playing, host.controller_due());

  set_phase(rescue, LoopPhase::other);
  host.controller_events();
  host.analytics_step(now);
  return loop_delay(now, delay, host.later_timers());
}

}  // namespace shell
