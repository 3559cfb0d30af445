// The two file loader threads on one request queue.
#include "player/loader.hpp"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "canvas_server.hpp"
#include "platform/thread.hpp"
#include "player/names.hpp"
#include "player/sound_loader.hpp"
#include "replies.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Reply = player::LoaderReply<std::string>;

// Drives the file loader through its two channels. A request carries a kind, an id and a
// reference; one of two threads resolves the reference against the kept store, passes the path to
// the decoder if a sound is wanted, and sends a reply with the same id before or after calling the
// wake-up hook. Replies can arrive in any order, so they are looked up by id. Stopping or
// destroying the loader closes the request queue and lets the threads finish what is queued, which
// is why the tests do that first and then read the replies without waiting.
std::optional<std::string> text_of(const std::optional<player::ContentError>& error) {
  if (!error) return std::nullopt;
  return error->text;
}

// Counts the loader threads' wake-up calls.
struct WakeCount {
  // Both loader threads call the hook while the test may be reading, so the count is touched only
  // under this lock.
  std::mutex mutex;
  int calls = 0;
  // The hook holds a plain pointer to this object, which must therefore outlive the loader's
  // threads; the test declares it before the loader.
  base::WakeUp hook() {
    return [this] {
      const std::lock_guard lock(mutex);
      ++calls;
    };
  }
  int seen() {
    const std::lock_guard lock(mutex);
    return calls;
  }
};

// A stand-in decoder: the "sound" is the file's bytes and the thread's name.
// It holds each call until two run at once, which only two threads can do.
struct PairedDecoder {
  std::mutex mutex;
  std::condition_variable both;
  // Never counted down: once two calls have been inside, later ones pass without waiting.
  int inside = 0;

  std::expected<std::string, player::ContentError> operator()(const fs::path& path) {
    std::unique_lock lock(mutex);
    ++inside;
    both.notify_all();
    // Waiting releases the mutex, which lets the second call in; that one raises the count to 2
    // and wakes the first. With a single thread the first call would time out after 10 s and both
    // sounds would carry one thread name, so the test fails instead of hanging.
    both.wait_for(lock, std::chrono::seconds(10), [&] { return inside >= 2; });
    return platform::current_thread_name() + ":" + pondel_test::read(path);
  }
};

TEST(FileLoader, TwoThreadsServeOneQueue) {
  pondel_test::TempDir dir;
  const fs::path character = dir.path() / "character";
  fs::create_directories(character);
  pondel_test::write(character / "a.wav", "AAA");
  pondel_test::write(character / "b.mp3", "BBB");
  pondel_test::write(character / "delivery.json", "{}");
  pondel_test::CanvasServer server(character, {});
  ASSERT_TRUE(server.running());

  auto store = std::make_shared<player::KeptStore>(dir.path() / "canvas",
                                                   std::make_shared<net::HttpClient>());
  auto requests = base::Channel<player::LoaderRequest>::make();
  auto replies = base::Channel<Reply>::make();
  auto decoder = std::make_shared<PairedDecoder>();
  WakeCount wakes;
  // The decoder holds a mutex and cannot be copied, so both threads reach the same one through a
  // shared pointer in a copyable lambda.
  player::FileLoader loader = player::start_file_loader<std::string>(
      requests, replies, store, [decoder](const fs::path& p) { return (*decoder)(p); },
      wakes.hook());

  requests->send({player::LoaderKind::LoadSound, 1, server.media("a.wav")});
  requests->send({player::LoaderKind::LoadSound, 2, server.media("b.mp3")});
  // The query differs from request 1 but the path does not, so both must end at the same kept
  // file.
  requests->send({player::LoaderKind::Resolve, 3, server.media("a.wav") + "?again"});
  // Neither of the last two can succeed: this is no http(s) URL and lies outside the files folder,
  // and the next names a file the server's folder lacks.
  requests->send({player::LoaderKind::Resolve, 4, "/etc/passwd"});
  requests->send({player::LoaderKind::Resolve, 5, server.media("missing.mp4")});
  loader.stop();  // closes the queue; what was queued is still served

  const std::map<std::uint64_t, Reply> got = pondel_test::drain(*replies);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(wakes.seen(), 5);  // one per reply, from either thread

  std::set<std::string> threads;
  for (std::uint64_t id : {1, 2}) {
    const Reply& r = got.at(id);
    EXPECT_EQ(r.kind, player::LoaderKind::LoadSound);
    ASSERT_FALSE(r.error) << text_of(r.error).value_or("");
    const std::optional<std::string>& sound = r.sound;
    if (!sound) FAIL() << "no sound";
    threads.insert(sound->substr(0, sound->find(':')));
    // The decoder's text is the thread name, a colon and the bytes, so cutting from the colon
    // leaves ":AAA" for request 1.
    EXPECT_EQ(sound->substr(sound->find(':')), id == 1 ? ":AAA" : ":BBB");
  }
  // Which thread took which sound is open, so only the pair of names is checked.
  EXPECT_EQ(threads, (std::set<std::string>{"pondel-files-0", "pondel-files-1"}));
  EXPECT_EQ(got.at(3).kind, player::LoaderKind::Resolve);
  ASSERT_FALSE(got.at(3).error);
  EXPECT_EQ(got.at(3).path, got.at(1).path);
  EXPECT_EQ(text_of(got.at(4).error), "/etc/passwd is not there");
  EXPECT_EQ(text_of(got.at(5).error), "missing.mp4 arrived incomplete (404)");
  EXPECT_EQ(got.at(5).error->kind, player::ContentError::Kind::http_status);
}

TEST(FileLoader, WithoutAStoreNothingResolves) {
  auto requests = base::Channel<player::LoaderRequest>::make();
  auto replies = base::Channel<Reply>::make();
  {
    // The inner block ends the loader before the reply is read; otherwise try_receive could look
    // too early. The wake-up hook is left empty, which the loader must accept.
    player::FileLoader loader = player::start_file_loader<std::string>(
        requests, replies, nullptr,
        [](const fs::path& p) -> std::expected<std::string, player::ContentError> {
          // ADD_FAILURE instead of FAIL, because FAIL returns without a value and this lambda has
          // to return one. A request that does not resolve must never get as far as decoding.
          ADD_FAILURE() << "decoded " << p;
          return "";
        },
        {});
    requests->send({player::LoaderKind::LoadSound, 9, "https://h/a.mp3"});
  }  // the destructor closes the queue and joins
  const auto reply = replies->try_receive();
  if (!reply) FAIL() << "no reply";
  EXPECT_EQ(text_of(reply->error), "no local file for https://h/a.mp3");
  // The loader closed the channel it was given, so a late request is turned away instead of
  // waiting for threads that are gone.
  EXPECT_FALSE(requests->send({player::LoaderKind::Resolve, 10, "x"}));
}

TEST(FileLoader, AMoveHandsTheThreadsOverAndAnAssignmentStopsTheOldOnes) {
  auto first = base::Channel<player::LoaderRequest>::make();
  auto second = base::Channel<player::LoaderRequest>::make();
  auto replies = base::Channel<Reply>::make();
  const player::SoundDecoder<std::string> decode = [](const fs::path&) { return std::string(); };
  player::FileLoader loader =
      player::start_file_loader<std::string>(first, replies, nullptr, decode, {});
  // Assigning over a running loader must stop it first, which shows in its queue being closed.
  loader = player::start_file_loader<std::string>(second, replies, nullptr, decode, {});
  EXPECT_FALSE(first->send({player::LoaderKind::Resolve, 1, "x"}));

  player::FileLoader moved(std::move(loader));
  loader.stop();  // NOLINT(bugprone-use-after-move,clang-analyzer-cplusplus.Move): stops nothing
  // The stop on the emptied loader must not reach this queue, whose threads now belong to moved.
  EXPECT_TRUE(second->send({player::LoaderKind::Resolve, 2, "y"}));
  moved.stop();
  EXPECT_FALSE(second->send({player::LoaderKind::Resolve, 3, "z"}));
  const auto reply = replies->try_receive();
  if (!reply) FAIL() << "no reply";
  // Of the three requests only number 2 was accepted, so it is the one reply there can be.
  EXPECT_EQ(reply->id, 2U);
}

// The loader the player starts: fetched over http, kept, then decoded by the
// media library; a failure is the media error's display text.
TEST(FileLoader, LoadsASoundFromTheServer) {
  pondel_test::TempDir dir;
  const fs::path character = dir.path() / "character";
  fs::create_directories(character);
  fs::copy_file(fs::path(SOUND_DATA) / "effect.mp3", character / "effect.mp3");
  fs::copy_file(fs::path(SOUND_DATA) / "no-data.wav", character / "no-data.wav");
  pondel_test::write(character / "delivery.json", "{}");
  pondel_test::CanvasServer server(character, {});
  ASSERT_TRUE(server.running());

  auto store = std::make_shared<player::KeptStore>(dir.path() / "canvas",
                                                   std::make_shared<net::HttpClient>());
  auto requests = base::Channel<player::LoaderRequest>::make();
  auto replies = base::Channel<player::SoundReply>::make();
  player::FileLoader loader = player::start_sound_file_loader(requests, replies, store, {});
  // The query takes no part in the kept name, so the path expected below is worked out from the
  // URL without it.
  requests->send({player::LoaderKind::LoadSound, 1, server.media("effect.mp3") + "?sig=1"});
  requests->send({player::LoaderKind::LoadSound, 2, server.media("no-data.wav")});
  loader.stop();

  const auto got = pondel_test::drain(*replies);
  ASSERT_EQ(got.size(), 2U);
  const player::SoundReply& mp3 = got.at(1);
  ASSERT_FALSE(mp3.error) << text_of(mp3.error).value_or("");
  const std::optional<media::SoundBuffer>& sound = mp3.sound;
  if (!sound) FAIL() << "no sound";
  EXPECT_EQ(sound->sample_rate, 22050U);
  EXPECT_EQ(sound->channels, 2U);
  // 0.3 s of sound, give or take the MP3 decoder's padding frames.
  EXPECT_GE(sound->frames(), 6615U);
  // 0.3 s at 22050 frames a second is 6615; the upper limit comes to 6615 + 2304 + 1105 = 10024.
  EXPECT_LE(sound->frames(), 6615U + 2 * 1152 + 1105);
  EXPECT_EQ(mp3.path, store->files_folder() / player::file_name(server.media("effect.mp3")));
  // What is kept is the served file byte for byte, not the decoded sound.
  EXPECT_EQ(pondel_test::read(mp3.path), pondel_test::read(character / "effect.mp3"));

  // This file arrives whole and fails only in decoding, so the text is the decoder's and not a
  // transfer error.
  EXPECT_EQ(text_of(got.at(2).error), "cannot decode the file: the sound file has no sound");
  EXPECT_FALSE(got.at(2).sound);
}

}  // namespace
