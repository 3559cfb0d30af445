// Clip sound and sound file decoding over the committed fixtures
// (tools/media-fixtures/sound.sh) and copies of them altered in memory.
#include "media/sound.hpp"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/utf8_path.hpp"
#include "box_writer.hpp"
#include "platform/files.hpp"

namespace media {
namespace {

using test::Bytes;

// A file that cannot be opened gives empty bytes and no error here, so a missing fixture shows up
// as a failure in the test that uses it.
Bytes read_fixture(const std::string& name) {
  std::ifstream in(std::string(SOUND_DATA) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The track holds offsets into the file, so the bytes are kept beside it and go into
// decode_clip_sound together with it.
struct Clip {
  Bytes bytes;
  Mp4Movie movie;
  Mp4Track track;  // the sound track
};

Clip tone_clip() {
  Clip clip{read_fixture("tone.m4a"), {}, {}};
  auto movie = parse_mp4(clip.bytes);
  EXPECT_TRUE(movie.has_value());
  clip.movie = *movie;
  // If a movie had several sound tracks, the last one would stay.
  for (const Mp4Track& t : clip.movie.tracks)
    if (t.kind == TrackKind::Sound) clip.track = t;
  return clip;
}

// Frequency from rising zero crossings, and the RMS level.
struct Tone {
  double hz;
  double rms;
};
// Takes one channel, not interleaved sound. Crossings enclose one period fewer than their number:
// five of them from frame 100 to frame 500 at 44100 Hz are 4 periods in 400 frames, which gives 4
// * 44100 / 400 = 441 Hz.
Tone measure(std::span<const float> mono, std::uint32_t rate) {
  int crossings = 0;
  std::size_t first = 0;
  std::size_t last = 0;
  double energy = 0;
  for (std::size_t i = 1; i < mono.size(); ++i) {
    energy += static_cast<double>(mono[i]) * static_cast<double>(mono[i]);
    // A crossing goes from below zero to zero or above, so silence has none.
    if (mono[i - 1] < 0 && mono[i] >= 0) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
  }
  const double rms = mono.empty() ? 0 : std::sqrt(energy / static_cast<double>(mono.size()));
  // With a single crossing first and last are equal, and the division below would be by zero. A
  // frequency of 0 stands for "no tone found".
  if (crossings < 2) return {0, rms};
  return {static_cast<double>(crossings - 1) * rate / static_cast<double>(last - first), rms};
}

TEST(ClipSound, DecodesTheAacTrackTrimmedToItsEditList) {
  const Clip clip = tone_clip();
  ASSERT_EQ(clip.track.edits.size(), 1U);
  EXPECT_EQ(clip.track.edits[0].media_time, 1024);  // the encoder's priming

  const auto sound = decode_clip_sound(clip.bytes, clip.track, clip.movie.movie_timescale);
  ASSERT_TRUE(sound.has_value()) << sound.error().display();
  EXPECT_EQ(sound->sample_rate, 44100U);
  EXPECT_EQ(sound->channels, 1U);
  // The edit keeps frames 1024 to 49534 of the decoded sound, so both the priming at the front and
  // the filling at the end are gone.
  EXPECT_EQ(sound->frames(), 48510U);  // 1.1 s
  // The window leaves out the first 2000 frames and the last 6510, so the edges of the tone do not
  // affect the measurement.
  const Tone tone = measure(sound->data().subspan(2000, 40000), 44100);
  EXPECT_NEAR(tone.hz, 440.0, 1.0);
  // A sine with peak 0.125 has an RMS of 0.125 / sqrt(2), about 0.088.
  EXPECT_NEAR(tone.rms, 0.125 / std::sqrt(2.0), 0.01);  // the generator's level

  // Untrimmed: every packet's 1024 frames, and the trimmed sound is a slice.
  Mp4Track untrimmed = clip.track;
  untrimmed.edits.clear();
  const auto all = decode_clip_sound(clip.bytes, untrimmed, clip.movie.movie_timescale);
  ASSERT_TRUE(all.has_value());
  // Without edits nothing is cut, so packet k fills frames k * 1024 up to (k + 1) * 1024. The
  // tests below rely on this layout.
  EXPECT_EQ(all->frames(), clip.track.samples.size() * 1024);
  EXPECT_TRUE(std::equal(sound->data().begin(), sound->data().end(), all->data().begin() + 1024));
}

TEST(ClipSound, EditListCases) {
  const Clip clip = tone_clip();
  Mp4Track base = clip.track;
  base.edits.clear();
  const auto all = decode_clip_sound(clip.bytes, base, clip.movie.movie_timescale);
  ASSERT_TRUE(all.has_value());
  const std::size_t frames = all->frames();  // 50176
  // The largest fixed end in the table below is 2112 + 44100 = 46212. A shorter fixture would make
  // the comparison read past the end of the sound.
  ASSERT_GE(frames, 46212U);

  struct Case {
    const char* name;
    std::vector<EditEntry> edits;
    std::uint32_t movie_timescale;
    // The frames of the untrimmed sound that should remain, with end not included.
    std::size_t start, end;
  };
  // Durations count in the movie's timescale and start times in the track's, which here equals the
  // sample rate. For {1000, 2112} at 1000 ticks per second the start is frame 2112 and the length
  // 1 s, or 44100 frames. For {1, 1} at 3 ticks per second the length is 44100 / 3 = 14700. A
  // start past the end gives an empty sound and no error.
  const std::vector<Case> cases{
      {"priming of 2112 and 1 s", {{1000, 2112}}, 1000, 2112, 46212},
      {"empty edit first", {{500, -1}, {1000, 2112}}, 1000, 2112, 46212},
      {"only empty edits keep everything", {{500, -1}}, 1000, 0, frames},
      {"duration 0 runs to the end", {{0, 100}}, 1000, 100, frames},
      {"duration past the end", {{100000, 10}}, 1000, 10, frames},
      {"start past the end", {{1000, 1000000}}, 1000, frames, frames},
      {"movie timescale 0 is 1", {{1, 0}}, 0, 0, 44100},
      {"rounds to the nearest frame", {{1, 1}}, 3, 1, 1 + 14700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mp4Track track = base;
    track.edits = c.edits;
    const auto sound = decode_clip_sound(clip.bytes, track, c.movie_timescale);
    ASSERT_TRUE(sound.has_value());
    ASSERT_EQ(sound->frames(), c.end - c.start);
    // The length alone would not reveal a wrong start, so the samples are compared with the
    // untrimmed sound from c.start on.
    EXPECT_TRUE(
        std::equal(sound->data().begin(), sound->data().end(), all->data().begin() + c.start));
  }
}

TEST(ClipSound, CorruptPacketIsSilenceAfterTheFirstGoodOne) {
  const Clip clip = tone_clip();
  Mp4Track track = clip.track;
  // Without edits, packet 10 sits exactly at frame 10 * 1024, which is where the silence is looked
  // for.
  track.edits.clear();
  const auto good = decode_clip_sound(clip.bytes, track, clip.movie.movie_timescale);
  ASSERT_TRUE(good.has_value());

  // Two kinds of garbage: one the decoder calls invalid data, one it
  // answers with a code of its own; both are a malformed stream.
  for (const std::uint8_t garbage : {0x55, 0xff}) {
    SCOPED_TRACE(static_cast<int>(garbage));
    Bytes bytes = clip.bytes;
    const Mp4Sample s = track.samples[10];
    // Only the packet's own bytes change. The sample tables still describe it correctly, so the
    // failure arises in the decoder and not in the demuxer.
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(s.offset), s.size, garbage);
    const auto sound = decode_clip_sound(bytes, track, clip.movie.movie_timescale);
    ASSERT_TRUE(sound.has_value()) << sound.error().display();
    // The bad packet is replaced by silence of the same length. If it were dropped, everything
    // after it would play 1024 frames too early.
    ASSERT_EQ(sound->frames(), good->frames());
    const auto silence = sound->data().subspan(std::size_t{10} * 1024, 1024);
    EXPECT_TRUE(std::all_of(silence.begin(), silence.end(), [](float v) { return v == 0.0F; }));
    // The comparison stops where the silence begins. AAC packets overlap their neighbours, so the
    // sound right after a lost packet may differ from the good decode.
    EXPECT_TRUE(std::equal(sound->data().begin(), sound->data().begin() + std::ptrdiff_t{10} * 1024,
                           good->data().begin()));

    // With the first packet broken there is no good packet before it, and the decode fails as a
    // whole instead of starting with silence.
    Bytes first_bad = clip.bytes;
    const Mp4Sample s0 = track.samples[0];
    std::fill_n(first_bad.begin() + static_cast<std::ptrdiff_t>(s0.offset), s0.size, garbage);
    const auto failed = decode_clip_sound(first_bad, track, clip.movie.movie_timescale);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, MediaError::Kind::Decode);
    // The rest of the text comes from the decoder and may differ between the two kinds of garbage,
    // so the fixed beginning is compared.
    EXPECT_TRUE(failed.error().display().starts_with("cannot decode the file: malformed stream: "))
        << failed.error().display();
  }
}

TEST(ClipSound, Refusals) {
  const Clip clip = tone_clip();
  Mp4Track video = clip.track;
  // The track still counts as sound by its kind; the refusal depends on its codec.
  video.codec = Av1Codec{64, 128};
  Mp4Track empty = clip.track;
  empty.samples = Mp4Samples();
  // The samples are copied into a list because a single one is to be altered; from_list turns the
  // list back into Mp4Samples.
  std::vector<Mp4Sample> samples(clip.track.samples.begin(), clip.track.samples.end());
  Mp4Track outside = clip.track;
  // The sample starts two bytes before the end of the file, so its start is valid and its end is
  // not.
  samples[0].offset = clip.bytes.size() - 2;  // past the end of the bytes
  outside.samples = Mp4Samples::from_list(samples);
  Mp4Track zero_size = clip.track;
  // The list is used a second time, so the first sample is restored before its size is cleared.
  // Otherwise the zero_size track would carry the bad offset as well.
  samples[0] = clip.track.samples[0];
  samples[0].size = 0;
  zero_size.samples = Mp4Samples::from_list(samples);

  EXPECT_EQ(decode_clip_sound(clip.bytes, video, 1000).error().display(),
            "unsupported file: the sound track is not AAC");
  EXPECT_EQ(decode_clip_sound(clip.bytes, empty, 1000).error().display(),
            "cannot decode the file: the sound track has no sound");
  for (const Mp4Track* t : {&outside, &zero_size}) {
    const auto r = decode_clip_sound(clip.bytes, *t, 1000);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().display().starts_with("cannot decode the file: malformed stream"));
  }
}

// The file loader's decode, by name and bytes.
struct FileCase {
  const char* name;  // the local file's name
  Bytes bytes;
  std::uint32_t rate = 0;  // 0: refused with `error`
  std::uint16_t channels = 0;
  // Equal bounds demand an exact length. MP3 needs a range, since the encoder's delay and padding
  // may add frames.
  std::size_t min_frames = 0, max_frames = 0;
  std::string error;
};

TEST(SoundFile, DecodesByBytesThenByProbe) {
  const Bytes wav = read_fixture("effect.wav");
  // The sound is 2205 frames of two 16-bit channels, 4 bytes each. What the file has beyond that
  // comes before the samples.
  const std::size_t header = wav.size() - std::size_t{2205} * 4;
  // Keeps 1000 whole frames and 3 bytes of the next. The incomplete frame has to be dropped, which
  // leaves exactly 1000.
  Bytes cut_wav(wav.begin(),
                wav.begin() + static_cast<std::ptrdiff_t>(header + std::size_t{4} * 1000 + 3));
  // The default track is video, so this is a valid MP4 without sound. It tests a different refusal
  // from that of a broken file.
  const Bytes only_video = test::movie(test::TrackBoxes{}.build());
  const std::string not_sound =
      "unsupported file: not a sound file the player decodes (MP3, M4A, WAV)";

  // 6615 frames are 0.3 s at 22050 Hz and 2205 are 0.1 s. Several names disagree with the bytes or
  // have no extension, and the result must follow the bytes. The broken M4A is recognised by its
  // ftyp, so it gets the demuxer's message and not the general one.
  const std::vector<FileCase> cases{
      {"tone.m4a", read_fixture("tone.m4a"), 44100, 1, 48510, 48510, ""},
      {"m4a-named.mp3", read_fixture("m4a-named.mp3"), 44100, 1, 48510, 48510, ""},
      {"effect.mp3", read_fixture("effect.mp3"), 22050, 2, 6615, 6615 + 2 * 1152 + 1105, ""},
      {"effect.wav", wav, 22050, 2, 2205, 2205, ""},
      {"beep", read_fixture("beep"), 22050, 2, 2205, 2205, ""},
      {".mp3", wav, 22050, 2, 2205, 2205, ""},
      {"effect.mp3", wav, 22050, 2, 2205, 2205, ""},  // the probe outweighs a wrong hint
      {"cut.wav", cut_wav, 22050, 2, 1000, 1000, ""},
      {"no-data.wav", read_fixture("no-data.wav"), 0, 0, 0, 0,
       "cannot decode the file: the sound file has no sound"},
      {"video.mp4", only_video, 0, 0, 0, 0, "unsupported file: the file has no sound track"},
      {"broken.m4a", test::cat({test::box("ftyp", test::text("isom")), test::zeros(8)}), 0, 0, 0, 0,
       "unsupported file: no moov box: not an MP4 file"},
      {"notes.txt", test::text("just some words, not a sound at all\n"), 0, 0, 0, 0, not_sound},
      {"empty.wav", {}, 0, 0, 0, 0, not_sound},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sound = decode_sound_file(c.bytes, c.name);
    if (c.rate == 0) {
      ASSERT_FALSE(sound.has_value());
      EXPECT_EQ(sound.error().display(), c.error);
      // A refused file has no sound to examine, so the checks below are skipped.
      continue;
    }
    ASSERT_TRUE(sound.has_value()) << sound.error().display();
    EXPECT_EQ(sound->sample_rate, c.rate);
    EXPECT_EQ(sound->channels, c.channels);
    EXPECT_GE(sound->frames(), c.min_frames);
    EXPECT_LE(sound->frames(), c.max_frames);
  }
}

// Two MP3 streams joined, the second in another format: the whole plays at
// the first one's rate and channel count, at its own pitch and length and
// at each part's level on every channel (the generator made its stereo
// parts 3 dB down on each side; a mono part joins stereo on both sides at
// full level, as the mixer plays mono).
TEST(SoundFile, AFormatChangeMidStreamKeepsTheFirstFormat) {
  struct Case {
    const char* name;
    std::uint16_t channels;
    // The RMS level expected on each channel, in the first and in the second part of the file.
    double first_rms, second_rms;
  };
  constexpr std::uint32_t rate = 44100;
  const double level = 0.125 / std::sqrt(2.0);
  // 3 dB down is a division by sqrt(2), which takes the level from about 0.088 to 0.0625.
  const double stereo = level / std::sqrt(2.0);
  for (const Case& c : {Case{"mono-then-stereo.mp3", 1, level, stereo},
                        {"rate-drops.mp3", 1, level, level},
                        {"stereo-then-mono.mp3", 2, stereo, level}}) {
    SCOPED_TRACE(c.name);
    const auto sound = decode_sound_file(read_fixture(c.name), c.name);
    ASSERT_TRUE(sound.has_value()) << sound.error().display();
    EXPECT_EQ(sound->sample_rate, rate);
    EXPECT_EQ(sound->channels, c.channels);
    // 2 x 0.5 s, and each part's encoder delay and padding (under 2 x 1152 frames).
    const double seconds = static_cast<double>(sound->frames()) / rate;
    EXPECT_GT(seconds, 1.0);
    // The allowance is two parts of 2304 frames each, about 0.21 s. It is counted at 22050 Hz,
    // where a frame lasts twice as long as at 44100.
    EXPECT_LT(seconds, 1.0 + 2 * 2304.0 / 22050);
    for (std::uint16_t ch = 0; ch < c.channels; ++ch) {
      std::vector<float> one;
      // The samples are interleaved, so channel ch is found at ch, ch + channels and so on.
      for (std::size_t i = ch; i < sound->data().size(); i += c.channels)
        one.push_back(sound->data()[i]);
      // The two windows cover frames 4410 to 15435 and 26460 to 37485. The parts join near frame
      // 22050, up to 2304 frames later with delay and padding, so each window lies within one
      // part.
      for (const auto& [from, rms] : {std::pair{std::size_t{rate / 10}, c.first_rms},
                                      {std::size_t{rate / 2 + rate / 10}, c.second_rms}}) {
        const Tone tone = measure(std::span(one).subspan(from, rate / 4), rate);
        EXPECT_NEAR(tone.hz, 440.0, 2.0) << "channel " << ch << " from frame " << from;
        // The two possible levels are about 0.026 apart, so a tolerance of 0.006 still tells a
        // part at full level from one 3 dB down.
        EXPECT_NEAR(tone.rms, rms, 0.006) << "channel " << ch << " from frame " << from;
      }
    }
  }
}

TEST(SoundFile, WavSamplesAreScaledToUnitRange) {
  const auto sound = decode_sound_file(read_fixture("effect.wav"), "effect.wav");
  ASSERT_TRUE(sound.has_value());
  const std::vector<float> samples(sound->data().begin(), sound->data().end());
  std::vector<float> left;
  // Takes the even positions, which are the first of the two channels.
  for (std::size_t i = 0; i + 1 < samples.size(); i += 2)
    left.push_back(samples[i]);
  // The file holds 16-bit integers. Without scaling, the RMS would be around 2048 and not 0.0625.
  const Tone tone = measure(left, 22050);
  EXPECT_NEAR(tone.hz, 660.0, 2.0);
  // The generator's 1/8 sine, spread over two channels at -3 dB.
  EXPECT_NEAR(tone.rms, 0.125 / 2, 0.001);
  // Both channels carry the same tone.
  EXPECT_EQ(samples.at(201), samples.at(200));
}

// A mono IEEE float WAV (format tag 3) of 32- or 64-bit samples.
Bytes float_wav(const std::vector<double>& values, int bits) {
  // Writes the low n bytes of v with the lowest first, as WAV wants them: le(3, 2) gives 03 00.
  const auto le = [](std::uint64_t v, int n) {
    Bytes out;
    for (int i = 0; i < n; ++i)
      out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return out;
  };
  Bytes data;
  for (const double v : values) {
    std::uint64_t raw = 0;
    if (bits == 32) {
      const auto f = static_cast<float>(v);
      std::uint32_t r32 = 0;
      // Copies the bit pattern and not the value, so NaN and the infinities reach the file as they
      // are.
      std::memcpy(&r32, &f, 4);
      raw = r32;
    } else {
      std::memcpy(&raw, &v, 8);
    }
    const Bytes b = le(raw, bits / 8);
    data.insert(data.end(), b.begin(), b.end());
  }
  // Bytes per sample, and with one channel also per frame. At 64 bits that is 8, which makes 64000
  // bytes per second at 8000 Hz.
  const std::uint64_t bytes = static_cast<std::uint64_t>(bits) / 8;
  const Bytes fmt =
      test::cat({le(3, 2), le(1, 2), le(8000, 4), le(8000 * bytes, 4), le(bytes, 2), le(bits, 2)});
  const Bytes body = test::cat({test::text("WAVE"), test::text("fmt "), le(fmt.size(), 4), fmt,
                                test::text("data"), le(data.size(), 4), data});
  // The RIFF size counts from "WAVE" on, without the 8 bytes of tag and size in front of it.
  return test::cat({test::text("RIFF"), le(body.size(), 4), body});
}

TEST(SoundFile, FloatSamplesAreFiniteAndWithinUnitRange) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double in;
    float out;
  };
  // NaN becomes silence, and values beyond the range are clamped to its ends. The input -1.0000001
  // remains just below -1 when stored as a 32-bit float, so it tests the clamp at both widths.
  const std::vector<Case> cases{
      {0.5, 0.5F}, {-0.25, -0.25F}, {1.0, 1.0F},  {-1.0, -1.0F},  {nan, 0.0F}, {-nan, 0.0F},
      {inf, 1.0F}, {-inf, -1.0F},   {1e30, 1.0F}, {-1e30, -1.0F}, {1.5, 1.0F}, {-1.0000001, -1.0F},
  };
  std::vector<double> in;
  in.reserve(cases.size());
  for (const Case& c : cases)
    in.push_back(c.in);
  // Beyond a float's range only the 64-bit samples can go.
  for (const int bits : {32, 64}) {
    SCOPED_TRACE(bits);
    std::vector<double> values = in;
    // 1e300 has no 32-bit float to go into. It is added at the end, so the other samples keep the
    // index of their case.
    if (bits == 64) values.push_back(1e300);
    const auto sound = decode_sound_file(float_wav(values, bits), "float.wav");
    // The Windows build carries no decoder for 64-bit samples.
    if (bits == 64 && !sound.has_value() &&
        sound.error().display() == "unsupported file: core (codec): unsupported audio codec") {
      continue;
    }
    ASSERT_TRUE(sound.has_value()) << sound.error().display();
    ASSERT_EQ(sound->frames(), values.size());
    // Runs over the cases and not over the values, because the extra 64-bit sample has no case; it
    // is checked on its own below.
    for (std::size_t i = 0; i < cases.size(); ++i)
      EXPECT_EQ(sound->data()[i], cases[i].out) << "sample " << i << " was " << cases[i].in;
    if (bits == 64) {
      EXPECT_EQ(sound->data().back(), 1.0F);
    }
  }
}

TEST(SoundFile, CodecsBeyondMp3AacAndPcmAreRefused) {
  // WAV format tags: one no decoder knows, and GSM, which is not decoded here.
  Bytes unknown = read_fixture("effect.wav");
  // Bytes 20 and 21 hold the format tag, low byte first: 12 bytes of RIFF header and 8 of chunk
  // header come before it. The tag becomes 0x1234 while the sample data stays the same.
  unknown[20] = 0x34;
  unknown[21] = 0x12;
  EXPECT_EQ(decode_sound_file(unknown, "odd.wav").error().display(),
            "unsupported file: the sound track has no codec");
  Bytes gsm = read_fixture("effect.wav");
  // Tag 0x0031 is known as GSM, so the refusal comes at a later step and has a different text from
  // the one above.
  gsm[20] = 0x31;
  gsm[21] = 0x00;
  EXPECT_EQ(decode_sound_file(gsm, "gsm.wav").error().display(),
            "unsupported file: core (codec): unsupported audio codec");
}

TEST(SoundFile, LoadsFromDiskAndReportsIo) {
  const std::filesystem::path data = SOUND_DATA;
  const auto sound = load_sound_file(data / "beep");
  ASSERT_TRUE(sound.has_value());
  EXPECT_EQ(sound->frames(), 2205U);

  // A name beyond ASCII reaches the system as it is; its extension is the hint.
  const auto dir = std::filesystem::temp_directory_path() / "pondel_sound_test";
  std::filesystem::create_directories(dir);
  const auto named = dir / base::path_from_utf8("b\xc3\xafp \xe2\x99\xaa.wav");
  // Overwriting matters when an earlier run stopped at a failed assertion and left its copy
  // behind, since the cleanup at the end is then not reached.
  std::filesystem::copy_file(data / "effect.wav", named,
                             std::filesystem::copy_options::overwrite_existing);
  const auto copied = load_sound_file(named);
  ASSERT_TRUE(copied.has_value()) << copied.error().display();
  EXPECT_EQ(copied->frames(), 2205U);

  // Every read failure is an I/O error with the system's text, a folder too.
  for (const std::filesystem::path& unreadable : {data / "missing.wav", dir}) {
    SCOPED_TRACE(base::utf8_from_path(unreadable));
    const auto failed = load_sound_file(unreadable);
    ASSERT_FALSE(failed.has_value());
    // The expected text is taken from read_file for the same path, so the test does not depend on
    // the wording of one system.
    EXPECT_EQ(failed.error(),
              (MediaError{MediaError::Kind::Io, platform::read_file(unreadable).error()}));
    EXPECT_TRUE(failed.error().display().starts_with("cannot read the file: "));
  }
  std::filesystem::remove_all(dir);
}

TEST(SoundFile, ExtensionHint) {
  // The hint is what follows the last dot, with its case kept. A name that merely starts with a
  // dot has no extension, while "a." has an empty one, which is not the same as none. Bytes that
  // are not valid UTF-8 give no hint; this includes the last case, an encoded surrogate.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"beep", std::nullopt},   {".mp3", std::nullopt},     {"..", std::nullopt},
      {"a.mp3", "mp3"},         {"a.b.WAV", "WAV"},         {"a.", ""},
      {"a.\xff", std::nullopt}, {"a.\xc3\xa9", "\xc3\xa9"}, {"a.\xed\xa0\x80", std::nullopt},
  };
  for (const auto& [name, hint] : cases)
    EXPECT_EQ(extension_hint(name), hint) << name;
}

}  // namespace
}  // namespace media
