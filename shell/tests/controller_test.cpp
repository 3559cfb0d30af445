// The controller on a test clock: hover and hold, idle actions, the intro
// and the poke, the first carry, actions ending, and the order of its timers.
#include "shell/controller.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller_fakes.hpp"

namespace {

using shell::Controller;
using shell::ControllerConfig;
using shell::IdleRange;
using test::FakePlayer;
using test::Lines;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Idle attempts exactly `every` seconds apart, no intro, no first carry.
ControllerConfig idle_every(double every) {
  // With the minimum equal to the maximum the random draw has one possible result, so tests can
  // state exact due times: armed at 10.5, due at 50.5.
  ControllerConfig config;
  config.idle = IdleRange{every, every};
  return config;
}

// The two flags choose what follows the first picture: the intro, a pretended hover, or nothing.
// Idle comes at 40, late enough to stay out of the opening seconds.
ControllerConfig with_intro(bool installed_launch, bool intro_played) {
  ControllerConfig config = idle_every(40);
  config.intro = "action::intro";
  config.installed_launch = installed_launch;
  config.intro_played = intro_played;
  return config;
}

player::PlayerReport shown(const std::string& name) {
  return player::ClipShown{name, 1.0, false};
}
// `used` is the notice's second field. When false, the action still ends but no "done" event is
// made.
player::PlayerReport done(const std::string& text, bool used = true) {
  return player::EngineNotice{text, used};
}

TEST(IdleRangeOf, TakesExactlyTwoNumbersWithAMaximumAboveZero) {
  struct Case {
    const char* what;
    std::vector<double> given;
    std::optional<IdleRange> range;  // none: off, with a reason
  };
  // A minimum below 0 is raised to 0, and a maximum that is NaN or below the minimum becomes the
  // minimum. The outcome must still have a maximum above 0: {0, NaN} comes to 0 and 0 and is off,
  // while {5, NaN} comes to 5 and 5. A NaN minimum is refused outright.
  const std::vector<Case> cases = {
      {"min and max", {40, 120}, IdleRange{40, 120}},
      {"max below min", {120, 40}, IdleRange{120, 120}},
      {"equal", {5, 5}, IdleRange{5, 5}},
      {"second NaN", {5, nan}, IdleRange{5, 5}},
      {"first NaN", {nan, 5}, std::nullopt},
      {"min 0", {0, 30}, IdleRange{0, 30}},
      {"min negative", {-1, 10}, IdleRange{0, 10}},
      {"both 0", {0, 0}, std::nullopt},
      {"max negative", {-5, -1}, std::nullopt},
      {"min 0, second NaN", {0, nan}, std::nullopt},
      {"empty", {}, std::nullopt},
      {"one number", {40}, std::nullopt},
      {"three numbers", {40, 60, 80}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto range = shell::idle_range(c.given);
    ASSERT_EQ(range.has_value(), c.range.has_value());
    if (range) {
      EXPECT_EQ(*range, *c.range);
    } else {
      // A refusal has to say why. The wording is left open.
      EXPECT_FALSE(range.error().empty());
    }
  }
}

TEST(ActionInputs, TakesTheActionInputsOfTheActionsObject) {
  struct Case {
    const char* what;
    const char* capabilities;
    std::vector<std::string> names;
  };
  // Only the `input` text counts, not the key it stands under: "z" comes before "a" because the
  // document has it first. The prefix is case-sensitive, and an entry that is no object or has no
  // text input is passed over without spoiling the others.
  const std::vector<Case> cases = {
      {"in document order",
       R"({"actions":{"z":{"input":"action::wave"},"a":{"input":"action::jump"}}})",
       {"action::wave", "action::jump"}},
      {"unusable entries skipped",
       R"({"actions":{"a":{"input":"behavior::x"},"b":"action::b","c":{"input":5},
           "d":{"name":"action::d"},"e":{"input":"action::e"},"f":{"input":"Action::f"}}})",
       {"action::e"}},
      {"actions is an array", R"({"actions":[{"input":"action::wave"}]})", {}},
      {"no actions", R"({"other":{}})", {}},
      {"capabilities not an object", R"([1,2])", {}},
      {"capabilities null", "null", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto value = json::parse(c.capabilities);
    ASSERT_TRUE(value) << value.error().message;
    EXPECT_EQ(shell::action_inputs(*value), c.names);
  }
}

TEST(Hover, SetsTheInputOnceAndReportsItsLengthFromItsStart) {
  FakePlayer player;
  // The arguments after the configuration are the start time and the seed of the random draws. The
  // idle timer is armed from the start time, here 0 + 40.
  Controller controller(idle_every(40), 0, 1);
  EXPECT_EQ(controller.next_due(), 40.0);

  controller.hover(true, 10, player);
  EXPECT_EQ(player.take(), Lines{"hover on"});
  EXPECT_EQ(controller.next_due(), std::nullopt) << "hovering disarms the idle timer";
  // A repeated hover sends nothing and keeps the first start. Had it restarted the count, the
  // length below would be 0.25 and not 0.5.
  controller.hover(true, 10.25, player);
  EXPECT_EQ(player.take(), Lines{});

  // A short hover is reported here all the same, from its start; analytics
  // leaves out those under a second.
  controller.hover(false, 10.5, player);
  EXPECT_EQ(player.take(), Lines{"hover off"});
  EXPECT_EQ(test::events_of(controller), Lines{"interaction hover 0.500000"});
  EXPECT_EQ(controller.next_due(), 50.5) << "leaving re-arms it";

  controller.hover(true, 20, player);
  controller.hover(false, 23.5, player);
  EXPECT_EQ(test::events_of(controller), Lines{"interaction hover 3.500000"});
  // Leaving without having entered is ignored: no command and no event.
  controller.hover(false, 24, player);
  EXPECT_EQ(player.take(), (Lines{"hover on", "hover off"}));
  EXPECT_EQ(test::events_of(controller), Lines{});
}

TEST(Hold, InterruptsOnlyWhenTheCarryBeginsAndReportsTheGrab) {
  FakePlayer player;
  Controller controller(idle_every(40), 0, 1);

  // The exclamation mark is the interrupt flag. Picking the character up may cut into what is
  // playing, whereas letting go, below, may not.
  controller.hold(true, 5, player);
  EXPECT_EQ(player.take(), Lines{"held on!"});
  EXPECT_TRUE(controller.held());
  EXPECT_EQ(controller.next_due(), std::nullopt);

  controller.hold(false, 8, player);
  EXPECT_EQ(player.take(), Lines{"held off"});
  EXPECT_FALSE(controller.held());
  EXPECT_EQ(test::events_of(controller), Lines{"interaction grab 3.000000"});
  // The idle time counts from the release, 8 + 40, and not from the time it was armed before the
  // carry.
  EXPECT_EQ(controller.next_due(), 48.0);

  // An end without a carry reports no grab.
  controller.hold(false, 9, player);
  EXPECT_EQ(test::events_of(controller), Lines{});
}

TEST(FirstCarry, FiresOnceAtTheEndOfTheFirstCarryOfTheInstallation) {
  struct Case {
    const char* what;
    std::optional<std::string> first_carry;
    bool played;
    Lines commands;
    Lines events;
  };
  const std::vector<Case> cases = {
      {"first carry",
       "action::kiss",
       false,
       {"held on!", "held off", "fire action::kiss", "held on!", "held off"},
       {"interaction grab 2.000000", "first carry played", "interaction grab 1.000000"}},
      {"already played",
       "action::kiss",
       true,
       {"held on!", "held off", "held on!", "held off"},
       {"interaction grab 2.000000", "interaction grab 1.000000"}},
      {"not configured",
       std::nullopt,
       false,
       {"held on!", "held off", "held on!", "held off"},
       {"interaction grab 2.000000", "interaction grab 1.000000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlayer player;
    ControllerConfig config = idle_every(40);
    config.first_carry = c.first_carry;
    config.first_carry_played = c.played;
    // Two carries of 2 s and 1 s. The reaction belongs to the end of the first, after "held off",
    // and the second shows that it does not come again.
    Controller controller(config, 0, 1);
    controller.hold(true, 1, player);
    controller.hold(false, 3, player);
    controller.hold(true, 4, player);
    controller.hold(false, 5, player);
    EXPECT_EQ(player.take(), c.commands);
    EXPECT_EQ(test::events_of(controller), c.events);
    // Without a configured action nothing is marked as played, so one configured later can still
    // have its turn.
    EXPECT_EQ(controller.first_carry_played(), c.first_carry.has_value());
  }
}

TEST(IdleActions, FireAtTheDrawnTimeAndWaitForTheActionToEnd) {
  FakePlayer player;
  player.offered = {"action::wave"};
  Controller controller(idle_every(40), 0, 1);

  controller.tick(39.9, false, player);
  EXPECT_EQ(player.take(), Lines{});
  // The due time itself counts as reached, where 39.9 did not.
  controller.tick(40, false, player);
  EXPECT_EQ(player.take(), Lines{"fire action::wave"});
  EXPECT_EQ(controller.current_action(), "action::wave");
  // An action is given 60 s, 40 + 60. Idle is not armed again until it ends, otherwise 80 would be
  // the earliest.
  EXPECT_EQ(controller.next_due(), 100.0) << "only the action's time-out";

  // Nobody said it was done: the time-out ends it and idle re-arms.
  controller.tick(100, false, player);
  EXPECT_EQ(controller.current_action(), std::nullopt);
  // Counted from the end of the action, 100 + 40.
  EXPECT_EQ(controller.next_due(), 140.0);
  // A single action comes again: the last-action rule yields.
  controller.tick(140, false, player);
  EXPECT_EQ(player.take(), Lines{"fire action::wave"});
}

TEST(IdleActions, NeverTheIntroAndNeverTheSameTwiceInARow) {
  std::set<std::string> seen;
  // One seed could keep the rules by luck, so 64 seeds run eight rounds each.
  for (std::uint64_t seed = 1; seed <= 64; ++seed) {
    SCOPED_TRACE(seed);
    FakePlayer player;
    player.offered = {"action::wave", "action::intro", "action::jump", "action::spin"};
    ControllerConfig config;
    config.idle = IdleRange{10, 20};
    config.intro = "action::intro";
    Controller controller(config, 0, seed);
    std::string last;
    for (int round = 0; round < 8; ++round) {
      // Stale time-outs of earlier actions come due on the way.
      Lines fired;
      std::optional<double> due;
      // An action ended by a notice leaves its time-out listed, so the next due time may belong to
      // an old action and fire nothing. The loop goes on to the next one, and the bound of ten
      // turns a controller that never fires into a failure instead of an endless run.
      for (int step = 0; step < 10 && fired.empty(); ++step) {
        due = controller.next_due();
        ASSERT_TRUE(due);
        controller.tick(*due, false, player);
        fired = player.take();
      }
      ASSERT_EQ(fired.size(), 1U);
      const std::string action = fired[0].substr(std::string("fire ").size());
      EXPECT_NE(action, "action::intro");
      EXPECT_NE(action, last);
      last = action;
      seen.insert(action);
      // Ends the action 3 s after it fired. Without this the next idle attempt would have to wait
      // for the 60 s time-out.
      controller.on_report(done(action), *due + 3);
    }
  }
  // Over all seeds each permitted action turns up, so the two rules do not shut out one of them
  // for good.
  EXPECT_EQ(seen, (std::set<std::string>{"action::jump", "action::spin", "action::wave"}));
}

TEST(IdleActions, PickTheSameWhateverOrderThePlayerGivesThem) {
  // The seed is the same for each call, so only the order of the offer can make the picks differ.
  const auto picks = [](std::vector<std::string> offered) {
    FakePlayer player;
    player.offered = std::move(offered);
    Controller controller(idle_every(10), 0, 7);
    Lines fired;
    // The step fits the timers: an action fired at 10 is ended at 20, which puts the next attempt
    // at 30, the next value of t.
    for (double t = 10; fired.size() < 6; t += 20) {
      controller.tick(t, false, player);
      for (std::string& line : player.take())
        fired.push_back(std::move(line));
      controller.end_action(t + 10);
    }
    return fired;
  };
  EXPECT_EQ(picks({"action::a", "action::b", "action::c"}),
            picks({"action::c", "action::a", "action::b"}));
}

TEST(IdleActions, WithoutActionsOrRangeNothingFires) {
  {
    FakePlayer player;  // the delivery offers no actions
    Controller controller(idle_every(40), 0, 1);
    controller.tick(40, false, player);
    EXPECT_EQ(player.take(), Lines{});
    // The attempt at 40 is used up although it found nothing to fire, and the next one is a full
    // 40 s later.
    EXPECT_EQ(controller.next_due(), 80.0) << "simply re-armed";
  }
  {
    FakePlayer player;
    player.offered = {"action::wave"};
    // The default configuration has no idle range, so neither the start nor the end of a hover
    // arms a timer.
    Controller controller(ControllerConfig{}, 0, 1);
    EXPECT_EQ(controller.next_due(), std::nullopt);
    controller.hover(true, 1, player);
    controller.hover(false, 2, player);
    EXPECT_EQ(controller.next_due(), std::nullopt);
  }
}

TEST(IdleActions, AMinimumOfZeroDrawsFromZeroToTheMaximum) {
  const std::vector<double> seconds = {0, 30};
  const auto range = shell::idle_range(seconds);
  ASSERT_TRUE(range.has_value());
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    FakePlayer player;
    player.offered = {"action::wave"};
    ControllerConfig config;
    config.idle = *range;
    // Starting at 100 instead of 0 shows that the draw is added to the clock: the due time lies
    // from 100 to 130. A draw of exactly 0 is allowed and is due at once.
    Controller controller(config, 100, seed);
    const std::optional<double> due = controller.next_due();
    ASSERT_TRUE(due.has_value());
    EXPECT_GE(*due, 100.0);
    EXPECT_LE(*due, 130.0);
    controller.tick(*due, false, player);
    EXPECT_EQ(player.take(), Lines{"fire action::wave"});
  }
}

TEST(IdleActions, AQuietSpellOnlyPostponesThem) {
  FakePlayer player;
  player.offered = {"action::wave"};
  Controller controller(idle_every(40), 0, 1);
  // The second argument marks a quiet spell. An attempt falling into it is dropped and armed
  // again, 40 to 80 to 120, so attempts do not pile up and just one action fires afterwards.
  controller.tick(40, true, player);
  controller.tick(80, true, player);
  EXPECT_EQ(player.take(), Lines{});
  EXPECT_EQ(controller.next_due(), 120.0);
  controller.tick(120, false, player);
  EXPECT_EQ(player.take(), Lines{"fire action::wave"});
}

TEST(IdleActions, ACurrentActionPostponesThem) {
  FakePlayer player;
  player.offered = {"action::wave"};
  Controller controller(idle_every(40), 0, 1);
  controller.tick(40, false, player);
  EXPECT_EQ(player.take(), Lines{"fire action::wave"});
  // Leaving re-arms idle while the action still runs.
  controller.hover(true, 41, player);
  // Leaving at 42 arms idle for 82 although the action fired at 40 has until 100.
  controller.hover(false, 42, player);
  EXPECT_EQ(controller.next_due(), 82.0);
  player.take();
  // The attempt at 82 meets a running action, so it fires nothing and moves to 82 + 40 = 122.
  controller.tick(82, false, player);
  EXPECT_EQ(player.take(), Lines{});
  EXPECT_EQ(controller.next_due(), 100.0) << "the time-out, then idle at 122";
  // The notice ends the action and arms idle anew for 90 + 40 = 130, replacing the attempt at 122.
  // The check at the end sees 130 for that reason.
  controller.on_report(done("action::wave"), 90);
  EXPECT_EQ(controller.current_action(), std::nullopt);
  EXPECT_EQ(controller.next_due(), 100.0) << "a stale time-out stays listed";
  // Clears the old time-out. With no action left to end, it must not move the idle timer.
  controller.tick(100, false, player);
  EXPECT_EQ(controller.next_due(), 130.0);
}

TEST(Actions, EndOnTheEngineNoticeOfTheirTrigger) {
  struct Case {
    const char* text;
    bool used;
    bool ends;
    Lines events;
  };
  // A notice matches by the full name, by the name without "action::", or by a longer text ending
  // in "::" and the full name. Parts of words do not match: "ave" is the tail of "wave" but does
  // not begin at a "::".
  const std::vector<Case> cases = {
      {"action::wave", true, true, {"done action::wave"}},
      {"action::wave", false, true, {}},
      {"wave", true, true, {"done action::wave"}},
      {"graph::action::wave", true, true, {"done action::wave"}},
      {"::action::wave", true, true, {"done action::wave"}},
      {"action::wav", true, false, {}},
      {"ave", true, false, {}},
      {"other::wave2", true, false, {}},
      {"action::jump", true, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FakePlayer player;
    player.offered = {"action::wave"};
    Controller controller(idle_every(40), 0, 1);
    controller.tick(40, false, player);
    controller.on_report(done(c.text, c.used), 45);
    EXPECT_EQ(test::events_of(controller), c.events);
    EXPECT_EQ(controller.current_action().has_value(), !c.ends);
    // An end at 45 arms idle for 85, ahead of the old time-out. Without an end only the time-out
    // at 100 is left.
    EXPECT_EQ(controller.next_due(), c.ends ? 85.0 : 100.0);
  }
  // With no current action a notice does nothing.
  FakePlayer player;
  Controller controller(idle_every(40), 0, 1);
  controller.on_report(done("action::wave"), 5);
  EXPECT_EQ(test::events_of(controller), Lines{});
  EXPECT_EQ(controller.next_due(), 40.0);
}

TEST(Actions, AStaleTimeOutDoesNotEndALaterAction) {
  FakePlayer player;
  player.offered = {"action::wave"};
  Controller controller(idle_every(40), 0, 1);
  controller.tick(40, false, player);      // time-out at 100
  controller.on_report(done("wave"), 45);  // idle at 85
  controller.tick(85, false, player);      // time-out at 145
  EXPECT_EQ(player.take(), (Lines{"fire action::wave", "fire action::wave"}));
  // The time-out of the first wave comes due while the second is running. Both have the same name,
  // so a time-out has to belong to one firing and not to an action name, or it would cut the
  // second short after 15 s.
  controller.tick(100, false, player);
  EXPECT_EQ(controller.current_action(), "action::wave");
  EXPECT_EQ(controller.next_due(), 145.0);
  controller.tick(145, false, player);
  EXPECT_EQ(controller.current_action(), std::nullopt);
  EXPECT_EQ(controller.next_due(), 185.0);
}

// The commands of a run in which the first picture shows at 3 s, with the
// clock ticking every 0.5 s up to 12 s, each as "<time> <command>".
Lines first_seconds(const ControllerConfig& config, std::optional<double> hover_at) {
  // The player offers no actions and idle is at 40, so each recorded line comes from the intro,
  // the poke or the hover.
  FakePlayer player;
  Controller controller(config, 0, 1);
  Lines lines;
  controller.on_report(shown("idle_loop"), 3);
  for (int step = 0; step <= 18; ++step) {
    const double t = 3 + (0.5 * step);
    // An exact comparison works because half-second steps have no rounding in a double. A
    // `hover_at` that is not on a step is never applied. The hover goes before the tick, so at an
    // equal time the timers already find the pointer there.
    if (hover_at == t) controller.hover(true, t, player);
    controller.tick(t, false, player);
    for (const std::string& line : player.take()) {
      // Four characters of the six-decimal text: 4.5 becomes "4.50" and 11.5 becomes "11.5".
      lines.push_back(std::to_string(t).substr(0, 4) + " " + line);
    }
  }
  return lines;
}

TEST(Intro, ComesAfterTheFirstPictureOrPokesInstead) {
  struct Case {
    const char* what;
    ControllerConfig config;
    std::optional<double> hover_at;
    Lines commands;
  };
  ControllerConfig installed_without_intro = idle_every(40);
  installed_without_intro.installed_launch = true;
  // With the picture at 3 s, a normal start acts 1.5 s later at 4.5 and an installer launch 2.5 s
  // later at 5.5. The pretended hover lasts from 5.5 to 11.5 unless a real one takes over: a
  // pointer arriving at 7 sends its own "hover on", and the "hover off" at 11.5 is dropped so that
  // it cannot end the real hover.
  const std::vector<Case> cases = {
      {"normal start", with_intro(false, false), std::nullopt, {"4.50 fire action::intro"}},
      {"normal start, intro seen", with_intro(false, true), std::nullopt, {}},
      {"normal start, hovered",
       with_intro(false, false),
       4.0,
       {"4.00 hover on", "4.50 fire action::intro"}},
      {"installer launch", with_intro(true, false), std::nullopt, {"5.50 fire action::intro"}},
      {"installer launch, intro seen: six seconds of pretended hover",
       with_intro(true, true),
       std::nullopt,
       {"5.50 hover on", "11.5 hover off"}},
      {"installer launch, intro seen, pointer already there",
       with_intro(true, true),
       5.0,
       {"5.00 hover on"}},
      {"installer launch, intro seen, real hover during the poke",
       with_intro(true, true),
       7.0,
       {"5.50 hover on", "7.00 hover on"}},
      // The pointer on the character at the poke leaves the intro for later runs.
      {"installer launch, pointer already there", with_intro(true, false), 5.0, {"5.00 hover on"}},
      {"installer launch without intro",
       installed_without_intro,
       std::nullopt,
       {"5.50 hover on", "11.5 hover off"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(first_seconds(c.config, c.hover_at), c.commands);
  }
}

TEST(Intro, IsSeenOnceAndReadyComesOnce) {
  FakePlayer player;
  Controller controller(with_intro(false, false), 0, 1);
  controller.on_report(shown("idle_loop"), 3);
  controller.tick(4.5, false, player);
  // The intro's clip is called by its input name without "action::". Seeing any other name does
  // not count as having seen the intro.
  controller.on_report(shown("action_intro"), 5);  // not the intro clip's name
  EXPECT_FALSE(controller.intro_played());
  controller.on_report(shown("intro"), 6);
  // A second showing adds no event, just as the clips after the first picture add no second
  // "ready".
  controller.on_report(shown("intro"), 7);
  EXPECT_EQ(test::events_of(controller), (Lines{"ready", "intro played"}));
  EXPECT_TRUE(controller.intro_played());
  controller.on_report(done("action::intro"), 20);
  EXPECT_EQ(controller.current_action(), std::nullopt);
  // The intro is an action like the others: firing it disarmed the attempt at 40, and its end at
  // 20 arms idle for 60.
  EXPECT_EQ(controller.next_due(), 60.0);
}

TEST(Intro, WithoutIntroTheFirstPictureAddsNoTimer) {
  ControllerConfig config = idle_every(40);
  Controller controller(config, 0, 1);
  controller.on_report(shown("idle_loop"), 3);
  EXPECT_EQ(test::events_of(controller), Lines{"ready"});
  // The first picture is still announced, but only the idle timer from the start is left.
  EXPECT_EQ(controller.next_due(), 40.0);
}

TEST(Intro, IsTriedAgainSixTimesWhileItsClipTimesOut) {
  FakePlayer player;
  Controller controller(with_intro(false, false), 0, 1);
  controller.on_report(shown("idle_loop"), 3);
  controller.tick(4.5, false, player);
  EXPECT_EQ(player.take(), Lines{"fire action::intro"});
  // Throws away the "ready" event so that each round below sees only its own failure.
  test::events_of(controller);

  double t = 14.5;
  // Six further tries after the first, then no more: the seventh error is still reported but fires
  // nothing. The player offers no actions, so each "fire" line here has to be a retry.
  for (int attempt = 1; attempt <= 7; ++attempt) {
    SCOPED_TRACE(attempt);
    controller.on_report(player::Error{"clip_timeout", "intro"}, t);
    EXPECT_EQ(test::events_of(controller), Lines{"failure clip_timeout intro"});
    // Only an upper limit on the wait: a retry has to come within 8 s of the error, and before the
    // next error 10 s after this one.
    controller.tick(t + 8, false, player);
    EXPECT_EQ(player.take(), attempt <= 6 ? Lines{"fire action::intro"} : Lines{});
    t += 10;
  }
}

TEST(Intro, OtherErrorsAndASeenIntroAreNotRetried) {
  struct Case {
    const char* what;
    const char* code;
    const char* detail;
    bool intro_seen_first;
    Lines events;
  };
  const std::vector<Case> cases = {
      {"another clip", "clip_timeout", "wave", false, {"failure clip_timeout wave"}},
      {"another code", "clip_failed", "intro", false, {"failure clip_failed intro"}},
      {"intro already shown",
       "clip_timeout",
       "intro",
       true,
       {"intro played", "failure clip_timeout intro"}},
      {"no detail", "missing_end", "", false, {"failure missing_end -"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlayer player;
    Controller controller(with_intro(false, false), 0, 1);
    controller.on_report(shown("idle_loop"), 3);
    controller.tick(4.5, false, player);
    player.take();
    test::events_of(controller);
    // Once the intro has been seen, a later time-out of its clip is reported but no longer a
    // reason to play it again.
    if (c.intro_seen_first) controller.on_report(shown("intro"), 5);
    // An empty detail reaches the event as no detail at all, which describe() writes as "-".
    controller.on_report(player::Error{c.code, c.detail}, 14.5);
    EXPECT_EQ(test::events_of(controller), c.events);
    // The intro fired at 4.5, so its time-out is at 64.5. A retry would be due sooner and show
    // here, and so would idle at 54.5 if the error had ended the action.
    EXPECT_EQ(controller.next_due(), 64.5) << "only the intro's time-out";
  }
}

TEST(Timers, AnIdleAttemptGoesFirstOnlyWhenStrictlyEarlier) {
  struct Case {
    const char* what;
    double shown_at;  // the intro timer falls 1.5 s later; idle at 10
    Lines commands;
  };
  // From 8.5 the intro falls at exactly 10, level with idle, and goes first; it disarms idle, so
  // no wave follows. From 8.51 it falls at 10.01, so idle at 10 goes first, and a running wave
  // does not hold the intro back.
  const std::vector<Case> cases = {
      {"same time: the intro first, and it disarms idle", 8.5, {"fire action::intro"}},
      {"idle earlier", 8.51, {"fire action::wave", "fire action::intro"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlayer player;
    player.offered = {"action::wave"};
    ControllerConfig config = idle_every(10);
    config.intro = "action::intro";
    Controller controller(config, 0, 1);
    controller.on_report(shown("idle_loop"), c.shown_at);
    // Both timers are overdue in this single tick, so it has to work through them by their times.
    controller.tick(10.5, false, player);
    EXPECT_EQ(player.take(), c.commands);
  }
}

TEST(Timers, NextDueIsTheEarliestAndANaNTimeNeverFires) {
  FakePlayer player;
  player.offered = {"action::wave"};
  ControllerConfig config;
  config.idle = IdleRange{1, nan};  // a range as it would never come from idle_range
  config.intro = "action::intro";
  Controller controller(config, 0, 1);
  const std::optional<double> idle_due = controller.next_due();
  // The draw from a NaN range is NaN, and with no other timer that is what next_due() gives.
  // Callers can therefore get a value that is not a usable time.
  EXPECT_TRUE(idle_due && std::isnan(*idle_due));
  controller.on_report(shown("idle_loop"), 0);
  // A real time wins over the NaN, although comparing the two with < is false either way round.
  EXPECT_EQ(controller.next_due(), 1.5);
  // Far beyond any real due time, yet the idle attempt does not fire: NaN is never at or before
  // the clock.
  controller.tick(1e9, false, player);
  EXPECT_EQ(player.take(), Lines{"fire action::intro"});
}

TEST(Timers, ARangeTooSmallToMoveTheClockOnDoesNotHangTheTick) {
  FakePlayer player;
  ControllerConfig config;
  // Far below the precision of a double at 1000, so 1000 + 1e-300 is still 1000. With no actions
  // on offer each attempt just arms the next one for the same time, and a tick that ran until
  // nothing was due would never return.
  config.idle = IdleRange{1e-300, 1e-300};
  Controller controller(config, 1000, 1);
  controller.tick(1000, false, player);
  // The attempt stays due at the same time and is left to a later tick.
  EXPECT_EQ(controller.next_due(), 1000.0);
}

}  // namespace
