/*
 * Turns settings into a Player that is ready for use. settle_open_config lets environment
 * variables override the canvas settings, then derives the canvas URL, its folder and, if the
 * settings suffice, the fetch configuration. open_player builds the store, HTTP client and
 * optional audio output around these, loads the kept release if there is one, and then applies the
 * sound and pause settings. It does not call begin itself.
 */
#include "player/open.hpp"

#include <cstdlib>
#include <utility>

#include "media/audio_output.hpp"
#include "player/install_id.hpp"
#include "player/kept.hpp"
#include "player/layout.hpp"
#include "player/release.hpp"

#if !defined(PONDEL_API_BASE) || !defined(PONDEL_APP_KEY_PREFIX) || !defined(PONDEL_APP_KEY)
#error "the canvas settings come from the build (player/CMakeLists.txt)"
#endif

namespace player {

CanvasSettings built_in_canvas_settings(std::string canvas_id,
                                        const std::optional<std::string>& configured_key) {
  CanvasSettings settings;
  settings.api_base = PONDEL_API_BASE;
  settings.canvas_id = std::move(canvas_id);
  const std::string key = configured_key.value_or(PONDEL_APP_KEY);
  // An empty key gets no prefix, because settle_open_config takes a non-empty app_key as a sign
  // that fetching is set up.
  if (!key.empty()) settings.app_key = std::string(PONDEL_APP_KEY_PREFIX) + key;
  return settings;
}

namespace {

std::optional<std::string> process_environment(std::string_view name) {
  const std::string n(name);
  // Read once at start-up, before any thread of ours changes the environment.
  if (const char* value = std::getenv(n.c_str()))  // NOLINT(concurrency-mt-unsafe)
    return std::string(value);
  return std::nullopt;
}

}  // namespace

OpenedConfig settle_open_config(const OpenSettings& settings) {
  // The conditional yields a temporary, and binding it to the const reference keeps it alive to
  // the end of the function.
  const EnvironmentLookup& lookup =
      settings.environment ? settings.environment : EnvironmentLookup(&process_environment);
  OpenedConfig config;
  config.canvas = settings.canvas;
  // A variable that is set but empty still replaces the value, and so can turn fetching off below.
  const auto take = [&](std::string_view name, std::string& value) {
    if (std::optional<std::string> found = lookup(name)) value = std::move(*found);
  };
  take("APP_API_BASE", config.canvas.api_base);
  take("APP_KEY", config.canvas.app_key);
  take("APP_CANVAS_ID", config.canvas.canvas_id);
  // The overrides must come first: the folder is named after this URL, so a canvas chosen by the
  // environment gets its own folder.
  config.canvas_url = canvas_url(config.canvas);
  config.canvas_folder = canvas_folder(settings.base, config.canvas_url);
  // Without all three values fetch stays empty, and no install id is read or created here.
  if (!config.canvas.api_base.empty() && !config.canvas.app_key.empty() &&
      !config.canvas.canvas_id.empty()) {
    config.fetch =
        FetchConfig{config.canvas_url, config.canvas.app_key, install_id(settings.base), "windows"};
  }
  return config;
}

Player open_player(const OpenSettings& settings) {
  OpenedConfig config = settle_open_config(settings);
  std::shared_ptr<const net::HttpClient> http =
      settings.http ? settings.http : net::shared_http_client();

  PlayerSetup setup;
  setup.clock = settings.clock != nullptr ? settings.clock : &platform::system_clock();
  // Opening the store prunes the files folder against the kept release.
  setup.store = std::make_shared<KeptStore>(config.canvas_folder, http);
  setup.width = settings.width;
  setup.height = settings.height;
  setup.wake = settings.wake;
  setup.decoder_threads = settings.decoder_threads;
  setup.fetch = std::move(config.fetch);
  setup.http = http;
  if (settings.audio_output) {
    std::shared_ptr<media::AudioOutput> output = media::open_audio_output();
    // A null output is not an error; the player is then built without mixer and clock. The pointer
    // made below points at the clock but shares ownership of the whole output.
    if (output) {
      setup.mixer = output->mixer();
      // The player's hold on the clock keeps the output stream running.
      setup.audio_clock = std::shared_ptr<const media::StreamClock>(output, &output->clock());
    }
  }
  Player player(std::move(setup));
  // With nothing kept, the player is returned without a delivery loaded.
  if (std::optional<KeptRelease> kept = load_kept_release(config.canvas_folder)) {
    player.load_delivery(kept->delivery_text);
  }
  player.set_sound(settings.sound_on);
  if (settings.desktop_quiet) {
    player.set_paused_quiet(true);
    player.update_pause();
  }
  return player;
}

}  // namespace player
