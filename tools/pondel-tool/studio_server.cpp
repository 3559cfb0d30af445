#include "studio_server.hpp"

#include <array>
#include <system_error>
#include <thread>
#include <utility>

#include <httplib.h>

namespace tool::studio {

// Stays at one heap address, so the references held by the handlers and the listening thread
// survive the move into Server.
struct Server::Impl {
  Board& board;
  httplib::Server http;
  std::thread thread;
  std::uint16_t port = 0;
};

namespace {

constexpr auto stream_wait = std::chrono::seconds(15);

// Lowest byte first: 300 (0x12c) becomes 2c 01 00 00.
std::string little_endian(std::uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

// The host the browser says it asked for: ours, by address or name.
bool our_host(const httplib::Request& req, std::uint16_t port) {
  const std::string host = req.get_header_value("Host");
  const std::string suffix = ":" + std::to_string(port);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

void route(Server::Impl& s) {
  // Runs before the routes; Unhandled lets routing go on, Handled ends the request with the 403.
  s.http.set_pre_routing_handler([&s](const httplib::Request& req, httplib::Response& res) {
    if (our_host(req, s.port)) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 403;
    return httplib::Server::HandlerResponse::Handled;
  });
  // "/" captures an empty name and gets index.html; a name with a digit, a capital or a second
  // slash does not match.
  s.http.Get(R"(/((?:[a-z]+\.(?:html|js|css))?))",
             [](const httplib::Request& req, httplib::Response& res) {
               const std::string name = req.matches[1].str();
               const auto file = page_file(name.empty() ? "index.html" : name);
               if (!file) {
                 res.status = 404;
                 return;
               }
               res.set_header("Cache-Control", "no-store");
               res.set_content(std::string(file->content), std::string(file->type));
             });
  s.http.Get("/events", [&s](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    // Each connection keeps its own position, shared with the provider because that is called
    // again and again after this handler has returned.
    auto next = std::make_shared<std::uint64_t>(0);
    res.set_chunked_content_provider(
        "text/event-stream", [&s, next](std::size_t, httplib::DataSink& sink) {
          const Board::Messages m = s.board.messages_since(*next, stream_wait);
          if (m.closing) return false;
          *next = m.next;
          // A blank line ends an event, so a text must not contain line breaks.
          std::string out;
          for (const std::string& text : m.texts)
            out += "data: " + text + "\n\n";
          if (out.empty()) out = ": still here\n\n";  // finds a page that went away
          return sink.write(out.data(), out.size());
        });
  });
  s.http.Get("/pictures", [&s](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    auto sequence = std::make_shared<std::uint64_t>(0);
    res.set_chunked_content_provider(
        "application/octet-stream", [&s, sequence](std::size_t, httplib::DataSink& sink) {
          const Board::Picture p = s.board.picture_after(*sequence, stream_wait);
          if (p.closing) return false;
          *sequence = p.sequence;
          // Each picture: its length (u32), then the picture; an empty one
          // keeps the stream alive.
          const std::string length = little_endian(p.bytes ? p.bytes->size() : 0);
          // The length leaves out its own four bytes: a 200 by 200 picture is announced as 12 +
          // 160000 = 160012.
          if (!sink.write(length.data(), length.size())) return false;
          return !p.bytes || sink.write(p.bytes->data(), p.bytes->size());
        });
  });
  s.http.Post("/request", [&s](const httplib::Request& req, httplib::Response& res) {
    // A page elsewhere cannot send JSON here without asking first, which we
    // never answer.
    if (!req.get_header_value("Content-Type").starts_with("application/json")) {
      res.status = 415;
      return;
    }
    auto doc = json::parse(req.body);
    if (!doc || !doc->is_object()) {
      res.status = 400;
      return;
    }
    // Only queued here; the 204 goes out without waiting for the owner thread to act on it.
    s.board.request(std::move(*doc));
    res.status = 204;
  });
}

}  // namespace

std::expected<std::unique_ptr<Server>, std::string> Server::start(Board& board,
                                                                  std::uint16_t port) {
  auto impl = std::make_unique<Impl>(board);
  impl->http.set_payload_max_length(std::size_t{64} * 1024);
  route(*impl);
  int bound = port;
  // Port 0 lets the system choose; either way of failing ends with bound at or below 0.
  if (port == 0) {
    bound = impl->http.bind_to_any_port("127.0.0.1");
  } else if (!impl->http.bind_to_port("127.0.0.1", port)) {
    bound = -1;
  }
  if (bound <= 0) {
    const int error = errno;
    return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                           std::generic_category().message(error));
  }
  // Set before the thread starts, since the host check reads it without a lock.
  impl->port = static_cast<std::uint16_t>(bound);
  impl->thread = std::thread([s = impl.get()] { s->http.listen_after_bind(); });
  // stop() only reaches a server that runs.
  while (!impl->http.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// stop() makes listen_after_bind return; the join then keeps the Impl alive until the thread has
// finished with it.
Server::~Server() {
  impl_->http.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t Server::port() const {
  return impl_->port;
}

}  // namespace tool::studio
