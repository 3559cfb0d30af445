// The studio's web server: the page, the messages as server-sent events,
// the pictures as one endless chunked stream, and the page's requests.
// Only 127.0.0.1 is listened on, only requests naming it (or localhost) as
// their host are answered, and requests must come as JSON, so that another
// site's page in the same browser can neither read the studio nor drive it.
//
// Threads: the server runs its own thread and a pool for the connections;
// they reach the owner only through the board.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "studio_board.hpp"

namespace tool::studio {

class Server {
 public:
  // Binds 127.0.0.1:port (0: a free port) and starts serving. The error is
  // one line.
  static std::expected<std::unique_ptr<Server>, std::string> start(Board& board,
                                                                   std::uint16_t port);
  // Stops serving and waits for the threads; close the board first, so the
  // streams end.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The page's files, built in: the content and its type; none for another name.
struct PageFile {
  std::string_view content;
  std::string_view type;
};
std::optional<PageFile> page_file(std::string_view name);

}  // namespace tool::studio
