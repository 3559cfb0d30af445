// pondel-tool kept-name URL | canvas-key URL | fetch --base DIR [...]
// The kept store's names, and the release check plus keeping exactly as the
// player does them, for operators and black-box tests.
#include <filesystem>
#include <iostream>
#include <string>
#include <variant>

#include "args.hpp"
#include "base/json.hpp"
#include "base/utf8_path.hpp"
#include "command.hpp"
#include "player/fetch.hpp"
#include "player/install_id.hpp"
#include "player/kept.hpp"
#include "player/layout.hpp"
#include "player/names.hpp"

namespace tool {

int run_kept_name(std::span<const std::string_view> args) {
  const auto parsed = parse_args(args, {});
  if (!parsed || parsed->operands.size() != 1) return exit_usage;
  std::cout << player::file_name(parsed->operands[0]) << '\n';
  return exit_ok;
}

int run_canvas_key(std::span<const std::string_view> args) {
  const auto parsed = parse_args(args, {});
  if (!parsed || parsed->operands.size() != 1) return exit_usage;
  std::cout << player::canvas_key(parsed->operands[0]) << '\n';
  return exit_ok;
}

int run_fetch(std::span<const std::string_view> args) {
  const auto parsed = parse_args(
      args, {.options = {"--base", "--api-base", "--canvas", "--key"}, .max_operands = 0});
  if (!parsed) {
    std::cerr << parsed.error().message("fetch") << '\n';
    return exit_usage;
  }
  const std::string base = parsed->value("--base").value_or("");
  // The flags stand where the character configuration stands in the app:
  // the environment variables win over them.
  const player::CanvasSettings defaults{.api_base = parsed->value("--api-base").value_or(""),
                                        .app_key = parsed->value("--key").value_or(""),
                                        .canvas_id = parsed->value("--canvas").value_or("")};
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
  const std::filesystem::path base_folder = base::path_from_utf8(base);
  const player::FetchConfig config{url, settings.app_key, player::install_id(base_folder),
                                   "windows"};
  player::CanvasResult result = player::check_release(config, *net::shared_http_client());
  if (const auto* failure = std::get_if<player::CanvasFailure>(&result)) {
    std::cout << failure->text << '\n';
    return exit_refused;
  }
  auto& success = std::get<player::CanvasSuccess>(result);
  // Opening the store prunes what an interrupted run left behind.
  player::KeptStore store(player::canvas_folder(base_folder, url), net::shared_http_client());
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
    std::cout << kept.error().text << '\n';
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
