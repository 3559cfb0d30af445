// Opening the player: settles where the character's content comes from,
// opens the kept store, the file loader threads and the audio output, and
// loads the kept release so that the first picture needs no network.
// Nothing here waits for the network: the first release check starts at the
// shell's first frame.
//
// Threads: call on the thread that then owns the player (the shell's).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/wake.hpp"
#include "net/http.hpp"
#include "platform/clock.hpp"
#include "player/fetch.hpp"
#include "player/player.hpp"

namespace player {

// The build's own canvas settings: the maker's API base (the build setting
// PONDEL_API_BASE) and the app key made of the build's key prefix
// (PONDEL_APP_KEY_PREFIX) and the character configuration's key, or the
// build's key (PONDEL_APP_KEY) when the configuration has none. A setting
// the build leaves empty stays empty.
CanvasSettings built_in_canvas_settings(std::string canvas_id,
                                        const std::optional<std::string>& configured_key);

// Reads one environment variable; nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

struct OpenSettings {
  // The character configuration's values (see built_in_canvas_settings);
  // APP_API_BASE, APP_KEY and APP_CANVAS_ID win over them.
  CanvasSettings canvas;
  // Empty: the process's environment.
  EnvironmentLookup environment;
  // The local application data folder: the kept store lives below it.
  std::filesystem::path base;
  std::uint32_t width = 0;  // the character's size in pixels
  std::uint32_t height = 0;
  bool sound_on = true;                    // the user's Sound setting
  bool desktop_quiet = false;              // the desktop is quiet now: the player starts paused
  bool audio_output = true;                // false: no device is opened, everything plays silently
  const platform::Clock* clock = nullptr;  // null: platform::system_clock(); outlives the player
  base::WakeUp wake;                       // see PlayerSetup
  int decoder_threads = 0;
  std::shared_ptr<const net::HttpClient> http;  // null: the process's shared client
};

// The configuration settled from `settings`: the environment over the
// configuration's values. Checks need an API base, an app key and a canvas
// id; without one of them there is no fetch config and the player plays
// only what is kept.
struct OpenedConfig {
  CanvasSettings canvas;
  std::string canvas_url;
  std::filesystem::path canvas_folder;
  std::optional<FetchConfig> fetch;
};
OpenedConfig settle_open_config(const OpenSettings& settings);

// Never fails: a kept release that is unreadable or incomplete is passed
// over (the player starts empty and fetches), a missing audio device only
// removes sound.
Player open_player(const OpenSettings& settings);

}  // namespace player
