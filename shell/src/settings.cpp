/*
 * Reads, merges and writes the settings as a small JSON document. Loading gives default settings
 * for damaged text but marks a file that could not be read as unreadable, and load_settings tries
 * such a file again a few times. settings_over lays the changes of one run over what the file
 * holds, and write_settings puts the text in a temporary file that then replaces the target.
 * Reading is all or nothing: one known member of a wrong type fails the document.
 */
#include "shell/settings.hpp"

#include <cmath>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/utf8_path.hpp"
#include "member_reader.hpp"
#include "platform/files.hpp"

namespace shell {

namespace fs = std::filesystem;

namespace {

// An absent or null position is a valid empty result. An object must have all three members; the
// reads run on with defaults after an error, and result() then gives the first error in place of
// p.
std::expected<std::optional<SavedPosition>, json::Error> read_position(const json::Value* v) {
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_object()) return std::unexpected(json::type_error(*v, "an object"));
  detail::MemberReader members(*v);
  SavedPosition p;
  p.monitor = members.required<std::string>("monitor");
  p.x = members.required<double>("x");
  p.y = members.required<double>("y");
  return members.result(std::move(p));
}

std::string json_string(std::string_view s) {
  return json::write_compact(json::Value(s));
}

std::string_view bool_text(bool b) {
  return b ? "true" : "false";
}

}  // namespace

std::expected<Settings, json::Error> read_settings(std::string_view text) {
  // The JSON layer passes over a byte order mark; a settings file never
  // starts with one, so one means the file is not ours.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(json::Error{"byte order mark before the settings at line 1 column 1"});
  }
  auto root = json::parse(text);
  if (!root) return std::unexpected(std::move(root.error()));
  if (!root->is_object()) return std::unexpected(json::type_error(*root, "an object"));

  detail::MemberReader members(*root);
  Settings s;
  if (const auto sound = members.optional<bool>("sound")) s.sound = *sound ? Sound::on : Sound::off;
  // Absent means false, while null or another wrong type is kept as an error and fails the
  // document at the end.
  s.intro_played = members.optional<bool>("introPlayed").value_or(false);
  s.first_carry_played = members.optional<bool>("firstCarryPlayed").value_or(false);
  s.open_at_login_defaulted = members.optional<bool>("openAtLoginDefaulted").value_or(false);
  // After an earlier error member() gives a null pointer, which reads as no position, so the first
  // error is the one reported.
  if (auto position = read_position(members.member("position"))) {
    s.position = std::move(*position);
  } else {
    members.fail(std::move(position.error()));
  }
  s.analytics_device_id = members.optional<std::string>("analyticsDeviceID");
  s.analytics_version = members.optional<std::string>("analyticsVersion");
  return members.result(std::move(s));
}

// The layout is built by hand in a fixed order; strings and numbers go through the JSON layer for
// escaping and format. Optional members without a value are left out.
std::string settings_text(const Settings& settings) {
  std::vector<std::pair<std::string_view, std::string>> members;
  if (settings.sound != Sound::absent) {
    members.emplace_back("sound", bool_text(settings.sound == Sound::on));
  }
  members.emplace_back("introPlayed", bool_text(settings.intro_played));
  members.emplace_back("firstCarryPlayed", bool_text(settings.first_carry_played));
  members.emplace_back("openAtLoginDefaulted", bool_text(settings.open_at_login_defaulted));
  // null would read back as a wrong type and cost every other setting.
  if (const auto& p = settings.position; p && std::isfinite(p->x) && std::isfinite(p->y)) {
    members.emplace_back("position", "{\n    \"monitor\": " + json_string(p->monitor) +
                                         ",\n    \"x\": " + json::format_number(p->x) +
                                         ",\n    \"y\": " + json::format_number(p->y) + "\n  }");
  }
  if (settings.analytics_device_id) {
    members.emplace_back("analyticsDeviceID", json_string(*settings.analytics_device_id));
  }
  if (settings.analytics_version) {
    members.emplace_back("analyticsVersion", json_string(*settings.analytics_version));
  }

  std::string out = "{\n";
  for (std::size_t i = 0; i < members.size(); ++i) {
    out += "  ";
    out += json_string(members[i].first);
    out += ": ";
    out += members[i].second;
    // JSON allows no comma after the last member.
    if (i + 1 < members.size()) out += ',';
    out += '\n';
  }
  out += '}';
  return out;
}

LoadedSettings load_settings_once(const fs::path& path) {
  auto text = platform::read_file_at_most(path, max_settings_bytes);
  if (text) {
    auto settings = read_settings(*text);
    // Text that does not parse still counts as readable: defaults stand in for it, and
    // load_settings does not try again.
    return {settings ? std::move(*settings) : Settings{}, false};
  }
  // Far larger than anything we write: damaged, like a file that does not
  // parse.
  if (text.error().too_large) return {};
  std::error_code ec;
  if (fs::status(path, ec).type() == fs::file_type::not_found) return {};
  // The file is there or its state is unknown, so the defaults are marked as standing in for
  // something unread.
  return {Settings{}, true};
}

LoadedSettings load_settings(const fs::path& path, const Wait& wait) {
  // Three retries make four attempts, with a pause of 100 ms between them.
  constexpr int retries = 3;
  constexpr std::chrono::milliseconds pause{100};
  for (int attempt = 0;; ++attempt) {
    LoadedSettings loaded = load_settings_once(path);
    if (!loaded.unreadable || attempt == retries) return loaded;
    if (wait) {
      wait(pause);
    } else {
      std::this_thread::sleep_for(pause);
    }
  }
}

// A field goes over the file's value when this run changed it. With sound on in the file and
// unchanged since the start, it stays on; switched from on to off during the run, off wins.
Settings settings_over(const Settings& file, const Settings& start, const Settings& run) {
  Settings out = file;
  const auto take = [](auto& into, const auto& began, const auto& now) {
    if (now != began) into = now;
  };
  take(out.sound, start.sound, run.sound);
  take(out.intro_played, start.intro_played, run.intro_played);
  take(out.first_carry_played, start.first_carry_played, run.first_carry_played);
  take(out.open_at_login_defaulted, start.open_at_login_defaulted, run.open_at_login_defaulted);
  take(out.position, start.position, run.position);
  // The identity a run makes up while it cannot read the file stands in for
  // the installation's own; it is kept only when the file has none.
  if (!file.analytics_device_id) {
    // Copied as a pair, so the run's id is not joined to a version from the file.
    out.analytics_device_id = run.analytics_device_id;
    out.analytics_version = run.analytics_version;
  }
  return out;
}

fs::path temporary_path(const fs::path& target) {
  fs::path temp = target;
  // Replaces the extension, so "settings.json" becomes "settings.json.tmp" in the same folder,
  // where a rename need not cross volumes.
  temp.replace_extension(".json.tmp");
  return temp;
}

std::expected<void, std::string> write_settings(const Settings& settings, const fs::path& path,
                                                const std::function<void()>& before_rename) {
  // A bare file name has no parent, so there is no folder to create.
  if (const fs::path folder = path.parent_path(); !folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
      return std::unexpected("cannot create " + base::utf8_from_path(folder) + ": " + ec.message());
    }
  }
  const fs::path temp = temporary_path(path);
  auto written =
      platform::write_file_atomically(path, settings_text(settings), temp, before_rename);
  if (written) return {};
  using Step = platform::WriteFailure::Step;
  const platform::WriteFailure& failure = written.error();
  // Names the file the failed step was about: the temporary one for create and write, the target
  // for the replacement.
  const std::string what =
      failure.step == Step::create  ? "cannot create " + base::utf8_from_path(temp)
      : failure.step == Step::write ? "cannot write " + base::utf8_from_path(temp)
                                    : "cannot replace " + base::utf8_from_path(path);
  return std::unexpected(what + ": " + failure.text);
}

}  // namespace shell
