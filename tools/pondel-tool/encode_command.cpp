// pondel-tool encode SOURCE --out CLIP.mp4 --size N [--fps F] [--sound AUDIO]
//                    [--quality Q] [--still OUT.png] [--encoder NAME] [--speed S]
//   Makes a clip the player reads from a maker's frames: a folder of
//   numbered RGBA PNGs at F frames a second (24 unless given), or a video
//   with alpha. Refusals are one line on standard error and exit 1; nothing
//   is written then (the files are made under temporary names and renamed
//   at the end).
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "args.hpp"
#include "base/json.hpp"
#include "base/utf8_path.hpp"
#include "command.hpp"
#include "encode/clip.hpp"
#include "encode/picture.hpp"
#include "encode/sound.hpp"
#include "encode/source.hpp"
#include "media/still.hpp"
#include "platform/files.hpp"

namespace tool {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view default_encoder = "libaom-av1";

int default_speed(std::string_view encoder) {
  return encoder == "libaom-av1" ? 6 : 8;
}

// Gives a value just when the whole text is one number that fits T: "24fps", "", " 24" and, for an
// unsigned T, "-2" give nothing. A double may still come back infinite or NaN, since from_chars
// reads "inf" and "nan", so a caller that needs a finite value has to test for it.
template <typename T>
std::optional<T> parse_number(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A file made under a temporary name beside its final one, removed unless kept.
class PendingFile {
 public:
  // The temporary file sits in the final file's own folder, so the rename stays within one folder,
  // and the process id keeps two runs with the same output apart. For out/wave.mp4 in process 4321
  // it is out/.wave.mp4.4321.part.
  explicit PendingFile(const fs::path& final_path)
      : final_(final_path),
        temporary_(final_path.parent_path() /
                   ("." + base::utf8_from_path(final_path.filename()) + "." +
                    std::to_string(platform::process_id()) + ".part")) {}
  // A copy would have a destructor of its own and remove the file while the first object still
  // needs it.
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  // Runs on the early returns of run_encode too, which is how a refusal gets rid of a partial
  // file. The error_code form reports through `ec` and does not throw, and a file that was not
  // created yet is no error to it.
  ~PendingFile() {
    std::error_code ec;
    if (!kept_) fs::remove(temporary_, ec);
  }
  const fs::path& path() const { return temporary_; }
  std::expected<void, std::string> keep() {
    auto renamed = platform::rename_replacing(temporary_, final_);
    // After a failed rename the flag stays false, so the destructor still removes the temporary
    // file.
    if (renamed) kept_ = true;
    return renamed;
  }

 private:
  fs::path final_;
  fs::path temporary_;
  bool kept_ = false;
};

int refuse(const std::string& why) {
  std::cerr << "encode: " << why << '\n';
  return exit_refused;
}

}  // namespace

int run_encode(std::span<const std::string_view> args) {
  const auto parsed =
      parse_args(args, {.options = {"--out", "--size", "--fps", "--sound", "--quality", "--still",
                                    "--encoder", "--speed"}});
  if (!parsed) {
    std::cerr << parsed.error().message("encode") << '\n';
    return exit_usage;
  }
  const auto out = parsed->value("--out");
  const auto size_text = parsed->value("--size");
  if (parsed->operands.size() != 1 || !out || !size_text) {
    std::cerr << "encode: expected SOURCE --out CLIP.mp4 --size N\n";
    return exit_usage;
  }
  const auto size = parse_number<std::uint32_t>(*size_text);
  if (!size || *size < 16 || *size > 4096 || *size % 2 != 0)
    return refuse("--size wants an even number of pixels from 16 to 4096, not " + *size_text);
  // Stays empty without --fps, because open_source wants no rate for a video; 24 is not filled in
  // here.
  std::optional<double> fps;
  if (const auto f = parsed->value("--fps")) {
    fps = parse_number<double>(*f);
    // isfinite is what stops NaN, for which both range comparisons are false.
    if (!fps || !std::isfinite(*fps) || *fps < 1 || *fps > 240)
      return refuse("--fps wants 1 to 240, not " + *f);
  }
  int quality = 45;
  if (const auto q = parsed->value("--quality")) {
    const auto n = parse_number<int>(*q);
    if (!n || *n < 0 || *n > 100) return refuse("--quality wants 0 to 100, not " + *q);
    quality = *n;
  }
  const std::string encoder = parsed->value("--encoder").value_or(std::string(default_encoder));
  if (encoder != "libaom-av1" && encoder != "libsvtav1")
    return refuse("--encoder wants libaom-av1 or libsvtav1, not " + encoder);
  // The default depends on the encoder, so the encoder's name is settled and checked first.
  int speed = default_speed(encoder);
  if (const auto s = parsed->value("--speed")) {
    const auto n = parse_number<int>(*s);
    if (!n || *n < 0 || *n > 13) return refuse("--speed wants 0 to 13, not " + *s);
    speed = *n;
  }

  const auto started = std::chrono::steady_clock::now();
  auto source = encode::open_source(base::path_from_utf8(parsed->operands[0]), fps);
  if (!source) return refuse(source.error());
  std::optional<encode::Sound> sound;
  if (const auto s = parsed->value("--sound")) {
    auto read = encode::read_sound(base::path_from_utf8(*s));
    if (!read) return refuse(read.error());
    sound = std::move(*read);
  }

  // Declared before the writer, so that on an early return the writer is destroyed first and the
  // temporary file is removed after it.
  PendingFile clip_file(base::path_from_utf8(*out));
  const encode::TimeBase base = (*source)->time_base();
  auto writer = encode::ClipWriter::open(clip_file.path(), {*size, base, quality, encoder, speed},
                                         std::move(sound));
  if (!writer) return refuse(writer.error());
  std::optional<PendingFile> still_file;
  if (const auto s = parsed->value("--still")) still_file.emplace(base::path_from_utf8(*s));

  std::uint64_t frames = 0;
  // The end of the latest frame in units of the source's time base; after the loop it gives the
  // clip's length.
  std::int64_t end = 0;
  for (;;) {
    auto next = (*source)->next();
    if (!next) return refuse(next.error());
    const std::optional<encode::SourceFrame> frame = std::move(*next);
    if (!frame) break;
    const encode::Square square = encode::fit_square(frame->image, *size);
    // The still is made from the same square as the clip's first frame, so both have the same fit.
    if (frames == 0 && still_file) {
      auto png = media::encode_png_straight(encode::to_frame(square));
      if (!png) return refuse("cannot make the still: " + png.error().display());
      const std::string_view bytes(reinterpret_cast<const char*>(png->data()), png->size());
      auto file = platform::NewFile::create(still_file->path());
      if (!file || !file->write(std::as_bytes(std::span(bytes)))) {
        return refuse("cannot write " + base::utf8_from_path(still_file->path()));
      }
    }
    if (auto added = writer->add(encode::stack_square(square), frame->pts, frame->duration);
        !added) {
      return refuse(added.error());
    }
    end = frame->pts + frame->duration;
    ++frames;
  }
  if (frames == 0) return refuse("the source has no frames");
  // The writer has to finish before keep() renames its file, or an incomplete clip would take the
  // final name. The still is renamed first, so if that fails the clip has not reached its final
  // name either.
  if (auto finished = writer->finish(); !finished) return refuse(finished.error());
  if (still_file) {
    if (auto kept = still_file->keep(); !kept)
      return refuse("cannot write the still: " + kept.error());
  }
  if (auto kept = clip_file.keep(); !kept) return refuse("cannot write the clip: " + kept.error());

  // The clip is already in place, so a failure to read its size is reported as 0 bytes and not as
  // a refusal.
  std::error_code ec;
  const auto bytes = fs::file_size(base::path_from_utf8(*out), ec);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  // duration_ms is end * num / den seconds, in thousandths: 48 frames of one unit each at 1/24
  // give 1000 * 48 * 1 / 24 = 2000. The sum is done in double and rounded, so a single such frame
  // gives 42 and not 41.
  std::cout << json::write_compact(json::Value::object(
                   {{"frames", frames},
                    {"duration_ms", static_cast<std::int64_t>(std::llround(
                                        1000.0 * static_cast<double>(end) * base.num / base.den))},
                    {"bytes", static_cast<std::uint64_t>(ec ? 0 : bytes)},
                    {"encoder", encoder},
                    {"encode_ms", static_cast<std::int64_t>(ms.count())}}))
            << '\n';
  return exit_ok;
}

}  // namespace tool
