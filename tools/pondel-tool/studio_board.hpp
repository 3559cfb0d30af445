// What the studio's owner loop and its web server share: the messages the
// page is told (JSON texts, in order), the newest picture, and the
// requests the page made. One lock; the server's streams wait on it.
//
// Threads: the owner loop publishes and takes the requests; each of the
// server's connections reads and asks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/wake.hpp"

namespace tool::studio {

class Board {
 public:
  explicit Board(base::WakeUp wake_owner) : wake_owner_(std::move(wake_owner)) {}

  // A message for every page. A message with a `topic` replaces the last
  // one of that topic in what a page that connects later is given first
  // (the character, the refusal, the state); others are kept in a window of
  // the newest `history` messages.
  void publish(std::string json_text, const std::string& topic = {});
  // The newest picture, as the page reads it.
  void publish_picture(std::shared_ptr<const std::string> picture);

  struct Messages {
    std::vector<std::string> texts;
    std::uint64_t next = 0;  // where to go on from
    bool closing = false;
  };
  // The messages from `from` on, waiting up to `wait` for one. A page that
  // fell behind the window (or a new one, from 0) gets the topics first and
  // then the window.
  Messages messages_since(std::uint64_t from, std::chrono::milliseconds wait);

  struct Picture {
    std::shared_ptr<const std::string> bytes;  // null when none came in the wait
    std::uint64_t sequence = 0;
    bool closing = false;
  };
  Picture picture_after(std::uint64_t sequence, std::chrono::milliseconds wait);

  // A request of the page, for the owner loop, which is woken.
  void request(json::Value request);
  std::vector<json::Value> take_requests();

  // The streams end.
  void close();

  static constexpr std::size_t history = 400;

 private:
  base::WakeUp wake_owner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::string> topics_;
  struct Entry {
    std::string text;
    bool topical = false;  // also in topics_
  };
  std::deque<Entry> window_;
  std::uint64_t next_ = 1;  // the sequence number of the next message
  std::shared_ptr<const std::string> picture_;
  std::uint64_t picture_sequence_ = 0;
  std::vector<json::Value> requests_;
  bool closing_ = false;
};

}  // namespace tool::studio
