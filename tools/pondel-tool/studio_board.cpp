/*
 * Passes messages and pictures from the owner loop to waiting readers, and the readers' requests
 * back, all under one mutex. A reader hands in the number it got last and sleeps until there is
 * something newer, the wait runs out or the board closes. Waiters are notified, and the owner
 * woken, after the lock is released, so they do not wake just to block on it.
 */
#include "studio_board.hpp"

#include <utility>

namespace tool::studio {

void Board::publish(std::string json_text, const std::string& topic) {
  {
    const std::lock_guard lock(mutex_);
    if (!topic.empty()) topics_[topic] = json_text;
    // Moves the text away, so the copy into topics_ has to come first.
    window_.push_back({std::move(json_text), !topic.empty()});
    if (window_.size() > history) window_.pop_front();
    ++next_;
  }
  changed_.notify_all();
}

void Board::publish_picture(std::shared_ptr<const std::string> picture) {
  {
    const std::lock_guard lock(mutex_);
    picture_ = std::move(picture);
    ++picture_sequence_;
  }
  changed_.notify_all();
}

Board::Messages Board::messages_since(std::uint64_t from, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, wait, [&] { return closing_ || from == 0 || next_ > from; });
  Messages out;
  out.closing = closing_;
  out.next = next_;
  // With next_ at 501 and 400 entries kept this is 101: a reader at 100 is behind, one at 101
  // starts at window_[0]. It is at least 1, so 0 always counts as behind.
  const std::uint64_t first_kept = next_ - window_.size();
  if (from < first_kept) {
    // New, or behind: the topics' last word, then the history.
    for (const auto& [topic, text] : topics_)
      out.texts.push_back(text);
    for (const Entry& e : window_) {
      if (!e.topical) out.texts.push_back(e.text);
    }
    return out;
  }
  for (std::uint64_t i = from; i < next_; ++i)
    out.texts.push_back(window_[i - first_kept].text);
  return out;
}

Board::Picture Board::picture_after(std::uint64_t sequence, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, wait,
                    [&] { return closing_ || (picture_ && picture_sequence_ != sequence); });
  Picture out;
  out.closing = closing_;
  if (picture_ && picture_sequence_ != sequence) {
    out.bytes = picture_;
    out.sequence = picture_sequence_;
  } else {
    out.sequence = sequence;
  }
  return out;
}

void Board::request(json::Value request) {
  {
    const std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
  }
  base::wake(wake_owner_);
}

std::vector<json::Value> Board::take_requests() {
  const std::lock_guard lock(mutex_);
  return std::exchange(requests_, {});
}

void Board::close() {
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
}

}  // namespace tool::studio
