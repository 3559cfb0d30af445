// pondel-tool kept-name URL | canvas-key URL | fetch --base DIR [...]
// The kept store's names, and the release check plus keeping exactly as the
// player does them, for operators and black-box tests.
#include <iostream>
#include <string>
#include <variant>

#include "base/json.hpp"
#include "command.hpp"
#include "player/fetch.hpp"
#include "player/kept.hpp"

namespace tool {

int run_kept_name(std::span<const std::string_view> args) {
  if (args.size() != 1) return exit_usage;
  std::cout << player::file_name(args[0]) << '\n';
  return exit_ok;
}

int run_canvas_key(std::span<const std::string_view> args) {
  if (args.size() != 1) return exit_usage;
  std::cout << player::canvas_key(args[0]) << '\n';
  return exit_ok;
}

int run_fetch(std::span<const std::string_view> args) {
  std::string base;
  // The flags stand where the character configuration stands in the app:
  // the environment variables win over them.
  player::CanvasSettings defaults;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (i + 1 >= args.size()) {
      std::cerr << "fetch: " << arg << " needs a value\n";
      return exit_usage;
    }
    const std::string value(args[++i]);
    if (arg == "--base") {
      base = value;
    } else if (arg == "--api-base") {
      defaults.api_base = value;
    } else if (arg == "--canvas") {
      defaults.canvas_id = value;
    } else if (arg == "--key") {
      defaults.app_key = value;
    } else {
      std::cerr << "fetch: unexpected argument " << arg << '\n';
      return exit_usage;
    }
  }
  if (base.empty()) {
    std::cerr << "fetch: no --base given\n";
    return exit_usage;
  }
  const player::CanvasSettings settings = player::settle_canvas_settings(defaults);
  if (settings.api_base.empty() || settings.canvas_id.empty()) {
    std::cerr
        << "fetch: no API base or canvas id (--api-base/APP_API_BASE, --canvas/APP_CANVAS_ID)\n";
    return exit_usage;
  }
  const std::string url = player::canvas_url(settings);
  const player::FetchConfig config{url, settings.app_key, player::install_id(base), "windows"};
  player::CanvasResult result = player::check_release(config, *player::shared_http_client());
  if (const auto* failure = std::get_if<player::CanvasFailure>(&result)) {
    std::cout << failure->text << '\n';
    return exit_refused;
  }
  auto& success = std::get<player::CanvasSuccess>(result);
  player::KeptStore store(player::canvas_folder(base, url), player::shared_http_client());
  // Read once, for the keeping and for the list of files; the text itself is
  // not needed after that.
  const auto delivery = json::parse(success.delivery_text);
  std::string().swap(success.delivery_text);
  if (!delivery) {
    std::cout << delivery.error().message << '\n';
    return exit_refused;
  }
  auto kept =
      player::keep_parsed_release(store, *delivery, success.release_id, success.number.value_or(0));
  if (!kept) {
    std::cout << kept.error() << '\n';
    return exit_refused;
  }
  json::Value files = json::Value::array();
  if (auto urls = player::delivery_files(*delivery)) {
    for (const std::string& u : *urls) {
      if (player::is_http_url(u)) files.push(player::file_name(u));
    }
  }
  json::Value out = json::Value::object();
  out.set("release_id", kept->release_id);
  out.set("number", success.number ? json::Value(*success.number) : json::Value(nullptr));
  out.set("files", std::move(files));
  out.set("local_delivery_bytes", static_cast<std::uint64_t>(kept->delivery_text.size()));
  std::cout << json::write_compact(out, json::KeyOrder::sorted) << '\n';
  return exit_ok;
}

}  // namespace tool
