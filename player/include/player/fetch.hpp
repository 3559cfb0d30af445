// The release check: asks the maker's API for the canvas's delivery.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/wake.hpp"
#include "base/worker.hpp"
#include "net/http.hpp"

namespace player {

struct FetchConfig {
  std::string canvas_url;
  std::string app_key;  // secret: never in a log line, error text or report
  std::string install_id;
  std::string target;
};

inline constexpr std::size_t max_canvas_body = 33'554'432;  // 32 MiB
inline constexpr long canvas_timeout_ms = 30'000;

// The canvas URL with the target and formats parameters it lacks.
std::string request_url(std::string_view canvas_url, std::string_view target);

struct CanvasSuccess {
  std::string release_id;  // "" when missing
  std::optional<std::uint64_t> number;
  std::string delivery_text;  // compact, keys sorted
};

struct CanvasFailure {
  std::string text;
  std::optional<long> status;  // set for an HTTP status other than 200
  std::string message;         // the server's /error/message
};

using CanvasResult = std::variant<CanvasSuccess, CanvasFailure>;

// The exchange itself, on the calling thread. Setting `stop` from another
// thread ends it early with a failure.
CanvasResult check_release(const FetchConfig& config, const net::HttpClient& http,
                           const std::atomic<bool>* stop = nullptr);

// The release check thread "pondel-check": the result arrives once on
// results(), and the thread then calls the wake-up hook. Dropping the handle
// stops a check still running (within a fraction of a second, with a failure) and
// waits for the thread, so no check outlives its owner.
using CheckThread = base::Worker<CanvasResult>;

CheckThread start_check(FetchConfig config, base::WakeUp wake,
                        std::shared_ptr<const net::HttpClient> http = net::shared_http_client());

// The settings of the release check as the app takes them: each environment
// variable (APP_API_BASE, APP_KEY, APP_CANVAS_ID) wins over the given default.
struct CanvasSettings {
  std::string api_base;
  std::string app_key;
  std::string canvas_id;
};
CanvasSettings settle_canvas_settings(CanvasSettings defaults);
std::string canvas_url(const CanvasSettings& settings);

}  // namespace player
