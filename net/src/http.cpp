/*
 * Runs blocking HTTP transfers on libcurl and hands each response to a sink. perform() makes an
 * easy handle per request, points curl's callbacks at a Transfer on its own stack and runs the
 * transfer to its end. The write callback gives the sink the head and then the body, while the
 * progress callback watches the stop flag and the wait for a first header. Callbacks can only tell
 * curl to abort, so they leave the reason as flags in Transfer, which perform() then turns into
 * the outcome.
 */
#include "net/http.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>

#include <curl/curl.h>

#include "tls_options.hpp"

namespace net {

// The parts of libcurl every request of the process shares: connections,
// DNS answers and TLS sessions, each under its own lock.
struct HttpClient::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  // curl also says whether it wants shared or exclusive access; a plain mutex serves both, so
  // readers wait for each other too.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->locks.at(static_cast<std::size_t>(data)).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Shared*>(self)->locks.at(static_cast<std::size_t>(data)).unlock();
  }
};

namespace {

// The static runs curl's initialisation once per process, and other threads wait for it; the
// constructor calls this before it makes a share handle.
void global_init() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)code;  // a failed init makes every request fail with curl's own text
}

// State of one request, written by the callbacks and read by perform() afterwards. curl holds its
// address, so it must stay in place until the transfer ends.
struct Transfer {
  HttpSink* sink = nullptr;
  CURL* easy = nullptr;
  bool any_header = false;
  bool head_given = false;
  bool sink_stopped = false;
  bool first_byte_expired = false;
  bool stop_requested = false;
  const std::atomic<bool>* stop = nullptr;
  std::optional<HttpHead> head;
  std::chrono::steady_clock::time_point start;
  long first_byte_timeout_ms = 0;

  // Runs at the first body bytes, not at the headers: curl passes on no body from a redirect it
  // follows, so the sink sees the final response's head. head_given is set before the sink is
  // asked, so a refused head is not offered again.
  bool give_head() {
    if (head_given) return true;
    head_given = true;
    HttpHead h;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &h.status);
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0) {
      h.content_length = static_cast<std::uint64_t>(length);
    }
    head = h;
    if (!sink->on_head(h)) {
      sink_stopped = true;
      return false;
    }
    return true;
  }
};

std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
  static_cast<Transfer*>(user)->any_header = true;
  return size * count;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Taking fewer bytes than offered makes curl fail with a write error; sink_stopped lets
  // perform() tell a refusal by the sink from a real failure.
  if (!t->give_head()) return 0;
  if (!t->sink->on_body(std::span(reinterpret_cast<const std::byte*>(data), n))) {
    t->sink_stopped = true;
    return 0;
  }
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->stop != nullptr && t->stop->load()) {
    t->stop_requested = true;
    return 1;
  }
  // Any header line ends this limit for good, even one from a redirect; the overall timeout still
  // applies. Lookup, connecting and TLS count towards the wait, as start is taken before the
  // transfer.
  if (t->any_header) return 0;
  const auto waited = std::chrono::steady_clock::now() - t->start;
  if (waited > std::chrono::milliseconds(t->first_byte_timeout_ms)) {
    t->first_byte_expired = true;
    return 1;
  }
  return 0;
}

// How long a transfer that can be stopped waits on its sockets between looks
// at the stop flag: a stop ends it within about this.
constexpr int stop_poll_ms = 50;

// curl's own loop looks at the progress callback only about once a second
// while a server keeps quiet; a transfer that can be stopped runs in a loop
// of its own that also looks at the flag between short waits.
CURLcode run_transfer(CURL* easy, Transfer& t) {
  if (t.stop == nullptr) return curl_easy_perform(easy);
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return CURLE_OUT_OF_MEMORY;
  CURLcode result = CURLE_OK;
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
    curl_multi_cleanup(multi);
    return CURLE_OUT_OF_MEMORY;
  }
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
    // Looked at before the stop flag, so a transfer that finished in this pass keeps its own
    // result even if a stop has just been requested.
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE) result = message->data.result;
      }
      break;
    }
    if (t.stop->load()) {
      t.stop_requested = true;
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (curl_multi_poll(multi, nullptr, 0, stop_poll_ms, nullptr) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
  }
  // The easy handle belongs to perform(), which still reads the response code from it, so it is
  // detached before the multi handle goes.
  curl_multi_remove_handle(multi, easy);
  curl_multi_cleanup(multi);
  return result;
}

}  // namespace

// Best effort lets Schannel accept a certificate whose revocation list is missing or offline. With
// a CA file set, no option is passed.
long ssl_options(const HttpSettings& settings) {
  return settings.ca_file.empty() ? CURLSSLOPT_REVOKE_BEST_EFFORT : 0L;
}

bool valid_header_value(std::string_view value) {
  return std::ranges::none_of(value, [](const char c) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be -61 and count as a control
    // character; unsigned it is 195 and passes.
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7F;
  });
  return true;
}

HttpClient::HttpClient(HttpSettings settings)
    : settings_(std::move(settings)), shared_(std::make_unique<Shared>()) {
  global_init();
  shared_->share = curl_share_init();
  if (shared_->share != nullptr) {
    curl_share_setopt(shared_->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(shared_->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_.get());
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
}

HttpClient::~HttpClient() {
  // Cleanup calls the lock functions, so it runs here, while shared_ still exists. Requests must
  // have returned by then: curl does not free a share that a handle still uses.
  if (shared_->share != nullptr) curl_share_cleanup(shared_->share);
}

HttpOutcome HttpClient::get(const HttpRequest& request, HttpSink& sink) const {
  return perform(request, nullptr, sink);
}

HttpOutcome HttpClient::post(const HttpRequest& request, std::string_view body,
                             HttpSink& sink) const {
  return perform(request, &body, sink);
}

HttpOutcome HttpClient::perform(const HttpRequest& request, const std::string_view* body,
                                HttpSink& sink) const {
  HttpOutcome outcome;
  // A bad value ends the request before there is a handle to free, and the sink is never called.
  for (const auto& [name, value] : request.headers) {
    if (!valid_header_value(value)) {
      outcome.error = "the " + name + " header value is not valid for HTTP";
      return outcome;
    }
  }
  CURL* easy = curl_easy_init();
  if (easy == nullptr) {
    outcome.error = "the HTTP client cannot start a request";
    return outcome;
  }
  std::array<char, CURL_ERROR_SIZE> error_text{};
  Transfer t;
  t.sink = &sink;
  t.easy = easy;
  t.start = std::chrono::steady_clock::now();
  t.first_byte_timeout_ms = settings_.first_byte_timeout_ms;
  t.stop = request.stop;

  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    std::string line = name;
    line += ": ";
    line += value;
    // curl copies the text, so line may go out of scope, but not the list itself.
    headers = curl_slist_append(headers, line.c_str());
  }
  // curl would otherwise hold a larger body back for a "100 Continue".
  if (body != nullptr) headers = curl_slist_append(headers, "Expect:");
  // A request can only shorten the limit: against 600000 ms, 5000 gives 5000, while 900000 leaves
  // 600000.
  long total = settings_.transfer_timeout_ms;
  if (request.timeout_ms && *request.timeout_ms < total) total = *request.timeout_ms;

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text.data());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, settings_.user_agent.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR,
                   request.https_redirects_only ? "https" : "http,https");
  if (body != nullptr) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // Never null: curl would then read the body from standard input.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->empty() ? "" : body->data());
    // The explicit size is needed because a string_view need not end in a null and may contain
    // one. curl does not copy the body, so it must outlive the transfer.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  } else {
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  }
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, settings_.connect_timeout_ms);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, total);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings_.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, settings_.ca_file.c_str());
  curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, ssl_options(settings_));
  if (headers != nullptr) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  if (shared_->share != nullptr) curl_easy_setopt(easy, CURLOPT_SHARE, shared_->share);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  // curl calls the progress callback only with this off; without it the first-byte limit would not
  // work.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);

  const CURLcode code = run_transfer(easy, t);
  // A response without a body still has a head to give.
  if (code == CURLE_OK && !t.head_given) t.give_head();
  if (t.head_given) outcome.head = t.head;
  outcome.stopped_by_sink = t.sink_stopped;
  // A stop by the sink is an outcome, not an error. The two flags come before curl's text, which
  // would only say that a callback aborted.
  if (code != CURLE_OK && !t.sink_stopped) {
    if (t.stop_requested) {
      outcome.error = "the request was stopped";
    } else if (t.first_byte_expired) {
      outcome.error =
          "no response within " + std::to_string(settings_.first_byte_timeout_ms) + " ms";
    } else {
      outcome.error = error_text[0] != '\0' ? std::string(error_text.data())
                                            : std::string(curl_easy_strerror(code));
    }
    if (!outcome.head && t.any_header) {
      // The status line came but the body never started.
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      // The sink was never given this head; only the caller sees the status, without a length.
      if (status != 0) outcome.head = HttpHead{status, std::nullopt};
    }
  }
  // Freed only now, since curl reads the list during the transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  return outcome;
}

std::shared_ptr<const HttpClient> shared_http_client() {
  // Made once, even when several threads ask first; callers share ownership, so a copy they hold
  // keeps the client alive.
  static const std::shared_ptr<const HttpClient> client = std::make_shared<HttpClient>();
  return client;
}

}  // namespace net
