// The HTTP client: libcurl, one shared client per process, used by the
// player's loader threads, keep job and release check, by the analytics
// sender and by the updater.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

struct HttpSettings {
  std::string user_agent = "pondel-player-windows/0.0.0";
  long connect_timeout_ms = 30'000;
  long first_byte_timeout_ms = 30'000;  // from the start until the response begins
  long transfer_timeout_ms = 600'000;   // the whole transfer
  // Test only: trust this CA file instead of the system's roots.
  std::string ca_file;
};

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<long> timeout_ms;  // a limit of its own for the whole request
  // Set by another thread to end the request early (within about 50 ms,
  // also while it waits for the server).
  const std::atomic<bool>* stop = nullptr;
  // Redirects only to https addresses: what must come over https stays so.
  bool https_redirects_only = false;
};

struct HttpHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;
};

// Receives one response. Returning false stops the transfer; `stop_reason`
// then says why.
class HttpSink {
 public:
  virtual ~HttpSink() = default;
  virtual bool on_head(const HttpHead& head) = 0;
  virtual bool on_body(std::span<const std::byte> bytes) = 0;
};

struct HttpOutcome {
  std::optional<HttpHead> head;      // set once the response began
  std::optional<std::string> error;  // transport failure text; empty when the sink stopped
  bool stopped_by_sink = false;
};

class HttpClient {
 public:
  explicit HttpClient(HttpSettings settings = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Safe to call from several threads at once.
  HttpOutcome get(const HttpRequest& request, HttpSink& sink) const;
  // Sends `body` as it is (the caller names its Content-Type among the
  // headers). Redirects are not followed: curl would repeat a redirected POST
  // as a GET, so the redirect itself is the answer.
  HttpOutcome post(const HttpRequest& request, std::string_view body, HttpSink& sink) const;

  const HttpSettings& settings() const { return settings_; }

  struct Shared;

 private:
  HttpOutcome perform(const HttpRequest& request, const std::string_view* body,
                      HttpSink& sink) const;

  HttpSettings settings_;
  std::unique_ptr<Shared> shared_;
};

// The process's client with the default settings, made on first use.
std::shared_ptr<const HttpClient> shared_http_client();

// A header value HTTP can carry: no control characters but tab.
bool valid_header_value(std::string_view value);

}  // namespace net
