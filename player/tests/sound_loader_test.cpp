// LoadSound through the file loader with the media library's sound loader,
// on files already kept (no server, so this runs under Wine too).
#include "player/sound_loader.hpp"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "player/layout.hpp"
#include "player/names.hpp"
#include "replies.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

std::string fixture(const std::string& name) {
  return pondel_test::read(fs::path(SOUND_DATA) / name);
}

TEST(SoundLoader, DecodesKeptFilesByTheirBytes) {
  struct Case {
    std::string url;
    std::string bytes;
    std::uint32_t rate;
    std::uint16_t channels;
    std::size_t frames;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"https://h/s/effect.wav?sig=1", fixture("effect.wav"), 22050, 2, 2205, {}},
      // An M4A under a .mp3 name: the bytes decide, not the kept extension.
      {"https://h/s/voice.mp3", fixture("m4a-named.mp3"), 44100, 1, 48510, {}},
      // No extension: kept as .bin, probed by its bytes.
      {"https://h/s/beep", fixture("beep"), 22050, 2, 2205, {}},
      {"https://h/s/silent.wav", fixture("no-data.wav"), 0, 0, 0,
       "cannot decode the file: the sound file has no sound"},
      {"https://h/s/notes.txt", "just some words, not a sound at all\n", 0, 0, 0,
       "unsupported file: not a sound file the player decodes (MP3, M4A, WAV)"},
  };
  pondel_test::TempDir dir;
  const fs::path canvas = dir.path() / "canvas";
  fs::create_directories(player::files_folder(canvas));
  auto store = std::make_shared<player::KeptStore>(canvas, nullptr);
  auto requests = base::Channel<player::LoaderRequest>::make();
  auto replies = base::Channel<player::SoundReply>::make();
  std::uint64_t id = 0;
  for (const Case& c : cases) {
    pondel_test::write(player::files_folder(canvas) / player::file_name(c.url), c.bytes);
    requests->send({player::LoaderKind::LoadSound, ++id, c.url});
  }
  // A local delivery's reference to a kept file loads the same way.
  const fs::path wav = player::files_folder(canvas) / player::file_name(cases[0].url);
  requests->send({player::LoaderKind::LoadSound, ++id, "file://" + wav.string()});
  int wakes = 0;  // the loader threads are joined before it is read
  std::mutex wakes_lock;
  player::start_sound_file_loader(requests, replies, store, [&] {
    const std::lock_guard lock(wakes_lock);
    ++wakes;
  }).stop();

  const auto got = pondel_test::drain(*replies);
  ASSERT_EQ(got.size(), id);
  EXPECT_EQ(wakes, static_cast<int>(id));  // one per reply
  for (std::uint64_t i = 1; i <= id; ++i) {
    const Case& c = i <= std::size(cases) ? cases[i - 1] : cases[0];
    SCOPED_TRACE(c.url);
    const player::SoundReply& r = got.at(i);
    EXPECT_EQ(r.kind, player::LoaderKind::LoadSound);
    EXPECT_EQ(r.error ? std::optional(r.error->text) : std::nullopt, c.error);
    if (c.error) {
      EXPECT_FALSE(r.sound);
      continue;
    }
    const std::optional<media::SoundBuffer>& sound = r.sound;
    if (!sound) FAIL() << "no sound";
    EXPECT_EQ(sound->sample_rate, c.rate);
    EXPECT_EQ(sound->channels, c.channels);
    EXPECT_EQ(sound->frames(), c.frames);
    EXPECT_EQ(r.path, i <= std::size(cases)
                          ? player::files_folder(canvas) / player::file_name(c.url)
                          : wav);
  }
}

TEST(SoundLoader, AFileThatCannotBeReadIsAnIoFailure) {
  pondel_test::TempDir dir;
  auto sound = player::load_sound(dir.path() / "gone.wav");
  ASSERT_FALSE(sound);
  EXPECT_TRUE(sound.error().text.starts_with("cannot read the file: ")) << sound.error().text;
  EXPECT_EQ(sound.error().kind, player::ContentError::Kind::file_system);
}

// A folder under a kept file's name is no kept file: the loader neither
// hands it out nor reads it (which used to end the process), it fetches
// the file again, which here has no server to come from.
TEST(SoundLoader, AFolderUnderAKeptNameIsNoKeptFile) {
  pondel_test::TempDir dir;
  const fs::path canvas = dir.path() / "canvas";
  const std::string url = "http://127.0.0.1:1/s/effect.wav";
  const fs::path folder = player::files_folder(canvas) / player::file_name(url);
  fs::create_directories(folder / "inside");
  auto store = std::make_shared<player::KeptStore>(canvas, std::make_shared<net::HttpClient>());
  auto requests = base::Channel<player::LoaderRequest>::make();
  auto replies = base::Channel<player::SoundReply>::make();
  requests->send({player::LoaderKind::LoadSound, 1, url});
  requests->send({player::LoaderKind::Resolve, 2, url + "?sig=2"});
  requests->send({player::LoaderKind::LoadSound, 3, "file://" + folder.string()});
  player::start_sound_file_loader(requests, replies, store, {}).stop();

  const auto got = pondel_test::drain(*replies);
  ASSERT_EQ(got.size(), 3u);
  for (std::uint64_t i : {1, 2}) {
    const std::optional<player::ContentError>& error = got.at(i).error;
    if (!error) FAIL() << "resolved to " << got.at(i).path;
    EXPECT_EQ(error->kind, player::ContentError::Kind::network);
    EXPECT_TRUE(error->text.starts_with("effect.wav cannot be downloaded: ")) << error->text;
  }
  const std::optional<player::ContentError>& local = got.at(3).error;
  if (!local) FAIL() << "resolved to " << got.at(3).path;
  EXPECT_EQ(local->text, "file://" + folder.string() + " is not there");
  EXPECT_TRUE(fs::is_directory(folder / "inside"));
}

}  // namespace
