/*
 * Turns settings into an updater configuration, runs periodic checks on a worker thread and hands
 * out an install plan. The owner calls tick, which starts a check when one is due, collects its
 * result over a channel, and returns true when the idle time reaches the limit and the app should
 * quit to install. next_due says when the next call is useful. plan_install then gives the
 * installer's path, its arguments and the expectations to check it against. The worker runs on
 * copies, apart from the stop flag it shares with the object.
 */
#include "update/updater.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/utf8_path.hpp"
#include "platform/thread.hpp"

namespace update {
namespace {

std::optional<double> seconds_value(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "5s" stops at the s and is refused. from_chars also reads
  // "inf" and "nan", which the next test turns away.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!std::isfinite(value) || value < 0) return std::nullopt;
  return value;
}

bool plain_switch(std::string_view token) {
  if (token.size() < 2 || token.front() != '/') return false;
  const auto plain = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  };
  return std::ranges::all_of(token.substr(1), plain);
}

// The installer's switches the app decides itself: silent, where, whether
// to start and that it is an update. NSIS reads its options without regard
// to case.
bool ours(std::string_view token) {
  // Without '=' the count stays huge and substr takes the rest; "/d=C:\x" gives "d". The token
  // must start with a slash.
  const std::string_view name = token.substr(1, token.find('=') - 1);
  const auto same = [&](std::string_view reserved) {
    // Folds the token's letters alone, so the reserved switches must be written in upper case.
    return std::ranges::equal(name, reserved.substr(1), [](char a, char b) {
      return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
    });
  };
  return same("/S") || same("/D") || same(no_start_switch) || same(update_switch);
}

}  // namespace

// No config in the result means updates stay off, with a line saying why; a copy that is neither
// installed nor asked to update gets no line. An unusable idle time is the one bad input that does
// not switch updates off.
UpdateSetup configure_updates(const UpdateInputs& inputs) {
  UpdateSetup setup;
  const bool asked = inputs.updates && *inputs.updates == "1";
  if (!inputs.installed && !asked) return setup;
  if (inputs.build_public_key.empty()) {
    setup.lines.emplace_back("updates are off: this build has no updater public key");
    return setup;
  }
  auto key = parse_public_key(inputs.build_public_key);
  if (!key) {
    setup.lines.push_back("updates are off: the build's updater public key is unusable: " +
                          key.error());
    return setup;
  }
  auto running = parse_version(inputs.running_version);
  if (!running) {
    setup.lines.push_back("updates are off: the running " + running.error());
    return setup;
  }
  UpdaterConfig config;
  config.check.feed_url = inputs.feed_url.value_or(inputs.build_feed_url);
  if (config.check.feed_url.empty()) {
    setup.lines.emplace_back("updates are off: no feed address");
    return setup;
  }
  if (!secure_address(config.check.feed_url)) {
    setup.lines.push_back("updates are off: the feed address " + config.check.feed_url +
                          " is not https");
    return setup;
  }
  config.check.public_key = *key;
  config.check.running = std::move(*running);
  config.check.download_folder = inputs.download_folder;
  if (inputs.idle) {
    if (auto idle = seconds_value(*inputs.idle)) {
      config.idle_seconds = *idle;
    } else {
      setup.lines.push_back("update check: APP_UPDATE_IDLE_SECONDS \"" + *inputs.idle +
                            "\" is not a number of seconds; using " +
                            std::to_string(static_cast<int>(default_idle_seconds)));
    }
  }
  setup.config = std::move(config);
  return setup;
}

std::vector<std::string> installer_arguments(std::string_view feed_arguments, bool start_after,
                                             const LogFn& log) {
  std::vector<std::string> out = {"/S", std::string(update_switch)};
  if (!start_after) out.emplace_back(no_start_switch);
  std::size_t at = 0;
  while (at < feed_arguments.size()) {
    const std::size_t blank = feed_arguments.find_first_of(" \t", at);
    const std::string_view token = feed_arguments.substr(at, blank - at);
    at = blank == std::string_view::npos ? feed_arguments.size() : blank + 1;
    if (token.empty()) continue;
    // ours is asked first, since "/s" would pass as a plain switch. From "/FOO  /D=C:\x bar", /FOO
    // is kept, the empty token between the blanks is skipped, /D is dropped and bar is ignored,
    // the last two with a log line.
    if (token.starts_with('/') && ours(token)) {
      log("update install: dropped the feed's installer argument \"" + std::string(token) +
          "\": the app sets it");
    } else if (plain_switch(token)) {
      out.emplace_back(token);
    } else {
      log("update install: ignored the feed's installer argument \"" + std::string(token) + "\"");
    }
  }
  return out;
}

namespace {

void append_quoted(std::string& out, std::string_view arg, bool program) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string_view::npos) {
    out += arg;
    return;
  }
  out += '"';
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote; the program name has no escapes.
    out.append(c == '"' && !program ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(program ? backslashes : backslashes * 2, '\\');
  out += '"';
}

}  // namespace

std::string windows_command_line(const std::filesystem::path& program,
                                 const std::vector<std::string>& arguments) {
  std::string out;
  append_quoted(out, base::utf8_from_path(program), true);
  for (const std::string& arg : arguments) {
    out += ' ';
    append_quoted(out, arg, false);
  }
  return out;
}

// The lambda shares ownership of the client, so the client lives as long as the check function. It
// also carries the log to the worker, so the log must bear calls from that thread as well as from
// tick's.
Updater::Updater(UpdaterConfig config, std::shared_ptr<const net::HttpClient> http,
                 const LogFn& log, base::WakeUp wake)
    : Updater(
          std::move(config),
          [http = std::move(http), log](const CheckSettings& settings) {
            return check_for_update(*http, settings, log);
          },
          log, std::move(wake)) {}

Updater::Updater(UpdaterConfig config, CheckFn check, LogFn log, base::WakeUp wake)
    : config_(std::move(config)),
      check_(std::move(check)),
      log_(std::move(log)),
      wake_(std::move(wake)) {
  config_.check.stop = stop_.get();
}

// Raises the flag, then waits for the check to return; destroying a joinable std::thread would end
// the program.
Updater::~Updater() {
  stop_->store(true);
  if (worker_.joinable()) worker_.join();
}

// Must not run while worker_ is joinable, as assigning to a joinable std::thread ends the program;
// tick sees to that. The interval counts from the start of a check, and a failed one is not
// retried sooner.
void Updater::start_check(double now) {
  next_check_ = now + check_interval_seconds;
  results_ = base::Channel<CheckResult>::make();
  // The settings point at stop_, which outlives the thread: the destructor
  // joins it.
  worker_ =
      std::thread([settings = config_.check, check = check_, results = results_, wake = wake_] {
        platform::set_current_thread_name("updates");
        // The result goes in before the wake, so the woken owner finds it.
        results->send(check(settings));
        base::wake(wake);
      });
}

bool Updater::tick(double now, const std::function<double()>& idle_seconds) {
  if (worker_.joinable()) {
    if (auto result = results_->try_receive()) {
      // With the result already sent, the join has little left to wait for. It also makes worker_
      // unjoinable, which lets a later check start.
      worker_.join();
      if (!*result) {
        log_("update check: " + result->error());
      } else if (**result) {
        ready_ = std::move(**result);
        next_idle_test_ = now;
      }
    }
  }
  if (!ready_ && !worker_.joinable() && (!next_check_ || now >= *next_check_)) start_check(now);
  if (ready_ && !apply_pushed_ && now >= next_idle_test_) {
    // With a limit of 300 and 120 seconds idle, the next look comes 180 seconds later; at 299.5 it
    // comes one second later.
    const double idle = idle_seconds();
    if (idle >= config_.idle_seconds) {
      apply_pushed_ = true;
      log_("update install: idle for " + std::to_string(static_cast<long long>(idle)) +
           " s; quitting to install version " + ready_->version.text());
      return true;
    }
    // The soonest the idle time can reach the limit; at least a second on.
    next_idle_test_ = now + std::max(1.0, config_.idle_seconds - idle);
  }
  return false;
}

// Infinity means no timed call is needed: a running check wakes the owner itself, and a pushed
// update waits for plan_install. 0 asks for the first check at once.
double Updater::next_due() const {
  double due = std::numeric_limits<double>::infinity();
  if (ready_) {
    if (!apply_pushed_) due = next_idle_test_;
  } else if (worker_.joinable()) {
    return due;
  } else if (next_check_) {
    due = *next_check_;
  } else {
    due = 0;
  }
  return due;
}

// Hands a ready update out once: ready_ is cleared after the plan has copied from it. Unknown
// reasons give none and leave it in place. "update" lets the installer start the app again, "quit"
// does not.
std::optional<InstallPlan> Updater::plan_install(std::string_view reason) {
  if (!ready_ || (reason != "quit" && reason != "update")) return std::nullopt;
  InstallPlan plan;
  plan.installer = ready_->installer;
  plan.version = ready_->version.text();
  plan.arguments = installer_arguments(ready_->installer_arguments, reason == "update", log_);
  plan.expected = {ready_->ed_signature, config_.check.public_key, ready_->version,
                   config_.check.running, config_.check.max_bytes};
  ready_.reset();
  log_("installing version " + plan.version + (reason == "update" ? "" : " quietly"));
  return plan;
}

}  // namespace update
