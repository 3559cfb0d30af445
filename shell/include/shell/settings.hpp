// The user's settings: what the app remembers between runs, kept in
// "settings.json" in the data folder.
//
// Reading is strict and all-or-nothing: a wrong type (null included, except
// for `position`), a member given twice, a `position` lacking a member,
// trailing text or a byte order mark refuse the whole document, and loading
// then gives the defaults. A damaged file never stops the start; the next
// write replaces it.
//
// Writing goes to "<name>.json.tmp" beside the target, which is then renamed
// over it: after a crash the target holds the old text or the new, never a
// part of either.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace shell {

// Where the character stood, relative to its monitor's top left corner in
// 96-DPI pixels.
struct SavedPosition {
  std::string monitor;  // the monitor's device name
  double x = 0;
  double y = 0;
  friend bool operator==(const SavedPosition&, const SavedPosition&) = default;
};

// Absent behaves as on everywhere and stays unwritten until the user toggles.
enum class Sound : std::uint8_t { absent, on, off };

struct Settings {
  Sound sound = Sound::absent;
  bool intro_played = false;
  bool first_carry_played = false;
  bool open_at_login_defaulted = false;
  std::optional<SavedPosition> position;
  std::optional<std::string> analytics_device_id;
  std::optional<std::string> analytics_version;
  friend bool operator==(const Settings&, const Settings&) = default;
};

std::expected<Settings, json::Error> read_settings(std::string_view text);

// The exact text `write_settings` puts in the file. A position with a
// non-finite coordinate is left out: it could not be read back.
std::string settings_text(const Settings& settings);

struct LoadedSettings {
  Settings settings;
  // The file exists but could not be read, even after retrying: the run
  // uses the defaults and must never write them over it.
  bool unreadable = false;
};

using Wait = std::function<void(std::chrono::milliseconds)>;

// The largest settings file read; a larger one counts as damaged.
inline constexpr std::uint64_t max_settings_bytes = std::uint64_t{1} << 20;

// Never fails: a missing, refused or larger file gives the defaults. A file that
// exists but cannot be read (held open by another program, an I/O error) is
// tried again three times, `wait`ing 100 ms before each attempt.
LoadedSettings load_settings(const std::filesystem::path& path, const Wait& wait = {});

// "settings.json" -> "settings.json.tmp"; a name without extension gains
// ".json.tmp".
std::filesystem::path temporary_path(const std::filesystem::path& target);

// Creates the target's folder, writes the temporary file, flushes it to the
// disk and renames it over the target. The error is a message naming the
// failing step. `before_rename` runs when the temporary file is complete,
// right before the rename (tests stop a process there).
std::expected<void, std::string> write_settings(const Settings& settings,
                                                const std::filesystem::path& path,
                                                const std::function<void()>& before_rename = {});

}  // namespace shell
