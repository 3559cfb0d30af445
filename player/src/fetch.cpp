/*
 * Asks the canvas URL for the current release and turns the answer into a CanvasSuccess or a
 * CanvasFailure. Settings from the environment give the URL, request_url completes its query, and
 * exchange makes one GET whose body a size-limited sink collects before it is parsed.
 * check_release wraps the exchange and strips the app key from failure texts; start_check runs it
 * on a thread of its own.
 */
#include "player/fetch.hpp"

#include <cstdlib>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "platform/thread.hpp"

namespace player {

// Adds the target and formats parameters unless the URL already has them, whatever their value,
// and keeps the fragment last. With target "t", "a/b?formats=x#f" becomes
// "a/b?formats=x&target=t#f". The target is inserted as given, without percent-encoding.
std::string request_url(std::string_view canvas_url, std::string_view target) {
  const std::size_t hash = canvas_url.find('#');
  const std::string_view fragment =
      hash == std::string_view::npos ? std::string_view() : canvas_url.substr(hash);
  const std::string_view before = canvas_url.substr(0, hash);
  const std::size_t question = before.find('?');
  const std::string_view base = before.substr(0, question);
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : before.substr(question + 1);

  // Existing parameters are kept byte for byte and in order. A bare "?" yields one empty
  // parameter, so "u?" becomes "u?&target=t&formats=av1".
  std::vector<std::string> params;
  bool has_target = false;
  bool has_formats = false;
  if (question != std::string_view::npos) {
    std::size_t start = 0;
    while (true) {
      const std::size_t amp = query.find('&', start);
      // For the last parameter amp is npos; the count is then still larger than what remains, and
      // substr stops at the end of the query.
      const std::string_view param = query.substr(start, amp - start);
      const std::string_view name = param.substr(0, param.find('='));
      has_target = has_target || name == "target";
      has_formats = has_formats || name == "formats";
      params.emplace_back(param);
      if (amp == std::string_view::npos) break;
      start = amp + 1;
    }
  }
  if (!has_target) params.push_back("target=" + std::string(target));
  if (!has_formats) params.emplace_back("formats=av1");

  std::string url(base);
  url += '?';
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i > 0) url += '&';
    url += params[i];
  }
  url += fragment;
  return url;
}

namespace {

// Accepts every head, whatever its status, so that the body of an error answer is collected too
// and its message can be read.
class BodySink final : public net::HttpSink {
 public:
  bool on_head(const net::HttpHead&) override { return true; }
  bool on_body(std::span<const std::byte> bytes) override {
    // Tested before appending, so the body never grows past max_canvas_body; a body of exactly
    // that size is accepted.
    if (body.size() + bytes.size() > max_canvas_body) {
      too_large = true;
      return false;
    }
    body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
  }
  std::string body;
  bool too_large = false;
};

// Belt and braces: whatever text leaves here, the key is not in it.
std::string without_secret(std::string text, const std::string& secret) {
  // An empty secret would match at every position, and the loop below would insert text without
  // end.
  if (secret.empty()) return text;
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
    text.replace(at, secret.size(), "(app key)");
  }
  return text;
}

CanvasResult exchange(const FetchConfig& config, const net::HttpClient& http,
                      const std::atomic<bool>* stop) {
  // Both header values are checked before the request is built, so a bad one fails here without
  // any network traffic.
  if (!net::valid_header_value(config.app_key)) {
    return CanvasFailure{"the app key is not a valid HTTP header value", {}, {}};
  }
  if (!net::valid_header_value(config.install_id)) {
    return CanvasFailure{"the install id is not a valid HTTP header value", {}, {}};
  }
  net::HttpRequest request;
  request.url = request_url(config.canvas_url, config.target);
  request.headers = {{"Authorization", "Bearer " + config.app_key},
                     {"Pondel-Install-Id", config.install_id}};
  request.timeout_ms = canvas_timeout_ms;
  request.stop = stop;
  BodySink sink;
  const net::HttpOutcome outcome = http.get(request, sink);
  // Comes before the outcome checks, so a transfer that the sink refused is reported by its size
  // and not as a general transfer error.
  if (sink.too_large) {
    return CanvasFailure{
        "the canvas URL gave more than " + std::to_string(max_canvas_body) + " bytes", {}, {}};
  }
  if (!outcome.head) return CanvasFailure{outcome.error.value_or("no response"), {}, {}};
  // A head followed by an error means the transfer did not complete, so a partial body is never
  // parsed as an answer.
  if (outcome.error) return CanvasFailure{*outcome.error, {}, {}};

  const long status = outcome.head->status;
  auto parsed = json::parse(sink.body);
  // Taken before the body is released, because the "no JSON" text below still reports it.
  const std::size_t body_size = sink.body.size();
  std::string().swap(sink.body);  // the tree holds all that is needed from here on
  // The body is optional help here: a 403 whose error.message is "expired" gives "the canvas URL
  // answered 403: expired", and a body that is not JSON gives the status alone. Only these
  // failures carry a status and message of their own.
  if (status != 200) {
    std::string message;
    if (parsed) {
      const json::Value* error = parsed->find("error");
      const json::Value* text = error != nullptr ? error->find("message") : nullptr;
      if (text != nullptr && text->is_string()) message = text->as_string();
    }
    std::string text = "the canvas URL answered " + std::to_string(status);
    if (!message.empty()) text += ": " + message;
    return CanvasFailure{std::move(text), status, std::move(message)};
  }
  if (!parsed) {
    return CanvasFailure{
        "the canvas URL gave no JSON (" + std::to_string(body_size) + " bytes)", {}, {}};
  }
  const json::Value* data = parsed->find("data");
  const json::Value* delivery =
      data != nullptr && data->is_object() ? data->find("delivery") : nullptr;
  if (delivery == nullptr || !delivery->is_object()) {
    return CanvasFailure{"the canvas URL gave no delivery", {}, {}};
  }
  CanvasSuccess success;
  // A missing id, or one that is not a string, does not fail the check; the field keeps its
  // default.
  if (const json::Value* id = data->find("release_id"); id != nullptr && id->is_string()) {
    success.release_id = id->as_string();
  }
  if (const json::Value* number = data->find("number"); number != nullptr) {
    success.number = number->as_uint64();
  }
  // Sized with the same key order as the append below. Sorted keys make the text independent of
  // the order in which the server sent them.
  success.delivery_text.reserve(json::compact_size(*delivery, json::KeyOrder::sorted));
  json::append_compact(success.delivery_text, *delivery, json::KeyOrder::sorted);
  return success;
}

}  // namespace

// Both failure fields are cleaned, since the message comes from the server, which may echo the
// key, and the text can contain that message. A success passes through unchanged.
CanvasResult check_release(const FetchConfig& config, const net::HttpClient& http,
                           const std::atomic<bool>* stop) {
  CanvasResult result = exchange(config, http, stop);
  if (auto* failure = std::get_if<CanvasFailure>(&result)) {
    failure->text = without_secret(std::move(failure->text), config.app_key);
    failure->message = without_secret(std::move(failure->message), config.app_key);
  }
  return result;
}

// The configuration and the client are moved into the job, so they live as long as it does and the
// caller need not keep them. The client is dereferenced there and must not be null.
CheckThread start_check(FetchConfig config, base::WakeUp wake,
                        std::shared_ptr<const net::HttpClient> http) {
  return CheckThread::start(
      [config = std::move(config), http = std::move(http)](const std::atomic<bool>* stop) {
        platform::set_current_thread_name("pondel-check");
        return check_release(config, *http, stop);
      },
      std::move(wake));
}

// Each variable overrides its own setting independently. One that is set but empty still wins and
// blanks the default; only an unset one leaves it.
CanvasSettings settle_canvas_settings(CanvasSettings defaults) {
  const auto take = [](const char* name, std::string& value) {
    if (const char* env = std::getenv(name)) value = env;  // NOLINT(concurrency-mt-unsafe)
  };
  take("APP_API_BASE", defaults.api_base);
  take("APP_KEY", defaults.app_key);
  take("APP_CANVAS_ID", defaults.canvas_id);
  return defaults;
}

// Joined as plain text: base "b" and id "7" give "b/canvases/7/delivery". A slash at the end of
// the base would be doubled.
std::string canvas_url(const CanvasSettings& settings) {
  return settings.api_base + "/canvases/" + settings.canvas_id + "/delivery";
}

}  // namespace player
