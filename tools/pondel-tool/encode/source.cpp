/*
 * Turns a folder of numbered PNGs or a video with alpha into a sequence of straight RGBA frames,
 * each with a start and a duration in the source's own time base. open_source picks the kind and
 * hands back a FrameSource, whose next() is called until it gives an empty optional. A folder has
 * its numbering and headers checked before the source exists, and its pixels are decoded one file
 * per call. A video is decoded one frame ahead, because a frame's duration is the distance to the
 * next one's start. Both keep their position in members that next() moves on, so frames come once
 * and in order.
 */
#include "source.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include <spng.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "av.hpp"
#include "base/utf8_path.hpp"
#include "platform/files.hpp"

namespace encode {
namespace {

namespace fs = std::filesystem;

// Larger frames than this are refused before anything is allocated for them.
constexpr std::uint32_t max_source_side = 16384;

std::string name_of(const fs::path& path) {
  return base::utf8_from_path(path);
}

std::string size_text(std::uint32_t w, std::uint32_t h) {
  return std::to_string(w) + "x" + std::to_string(h);
}

// ---- a folder of numbered PNGs ----

struct PngFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
using Png = std::unique_ptr<spng_ctx, PngFree>;

// What the folder check compares between frames; alpha is also true for a PNG whose transparency
// sits in a tRNS chunk.
struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool alpha = false;
};

// Takes its facts from the chunks before the pixel data, so it is cheap enough to run on each file
// of a folder. A palette PNG with a tRNS chunk counts as having alpha, one without does not. The
// context must already have its buffer set.
std::expected<PngHeader, std::string> png_header(spng_ctx* ctx, const std::string& name) {
  spng_ihdr ihdr{};
  if (const int err = spng_get_ihdr(ctx, &ihdr); err != 0)
    return std::unexpected(name + " is not a PNG the encoder reads: " + spng_strerror(err));
  spng_trns trns{};
  const bool has_trns = spng_get_trns(ctx, &trns) == 0;
  return PngHeader{ihdr.width, ihdr.height,
                   ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                       ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || has_trns};
}

// The context reads straight from bytes and keeps no copy, so the string must outlive it; both
// callers hold the two in the same scope.
std::expected<Png, std::string> open_png(const std::string& bytes, const std::string& name) {
  Png ctx(spng_ctx_new(0));
  if (!ctx) return std::unexpected("out of memory reading " + name);
  // Checksums are not enforced for critical or ancillary chunks, so a frame with a wrong CRC is
  // still decoded.
  spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE);
  // At most 16 MiB for one chunk and 64 MiB for the chunks kept in memory together.
  spng_set_chunk_limits(ctx.get(), std::size_t{1} << 24, std::size_t{1} << 26);
  if (const int err = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()); err != 0)
    return std::unexpected(name + " is not a PNG the encoder reads: " + spng_strerror(err));
  return ctx;
}

// The frames of a folder, in number order; checked whole before any is decoded.
class FolderSource final : public FrameSource {
 public:
  // Expects the files already sorted and checked, and the base as the length of one frame.
  FolderSource(std::vector<fs::path> files, TimeBase base)
      : files_(std::move(files)), base_(base) {}
  TimeBase time_base() const override { return base_; }

  // A frame's time is its position in the list, not the number in its name: a folder that starts
  // at walk_0010.png still begins at 0. The position moves on only after a successful decode.
  std::expected<std::optional<SourceFrame>, std::string> next() override {
    if (next_ == files_.size()) return std::optional<SourceFrame>{};
    const fs::path& file = files_[next_];
    const std::string name = name_of(file.filename());
    auto bytes = platform::read_file(file);
    if (!bytes) return std::unexpected("cannot read " + name + ": " + bytes.error());
    auto ctx = open_png(*bytes, name);
    if (!ctx) return std::unexpected(ctx.error());
    std::size_t size = 0;
    if (const int err = spng_decoded_image_size(ctx->get(), SPNG_FMT_RGBA8, &size); err != 0)
      return std::unexpected(name + " is not a PNG the encoder reads: " + spng_strerror(err));
    auto header = png_header(ctx->get(), name);
    if (!header) return std::unexpected(header.error());
    SourceFrame frame{{header->width, header->height, std::vector<std::uint8_t>(size)},
                      static_cast<std::int64_t>(next_),
                      1};
    // SPNG_DECODE_TRNS turns a tRNS chunk into alpha values; without it, frames accepted for that
    // chunk alone would come out opaque.
    if (const int err = spng_decode_image(ctx->get(), frame.image.pixels.data(), size,
                                          SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
        err != 0) {
      return std::unexpected("cannot decode " + name + ": " + spng_strerror(err));
    }
    ++next_;
    return frame;
  }

 private:
  std::vector<fs::path> files_;
  TimeBase base_;
  std::size_t next_ = 0;
};

// The number a frame's name ends in ("walk_0012.png" is 12), if it has one.
std::optional<std::uint64_t> frame_number(const std::string& stem) {
  // Searches backwards for the last character that is no digit; base() then points just after it,
  // at the first digit of the trailing run. For "walk_0012" that is the first 0, and leading zeros
  // do not change the value.
  const auto digits =
      std::find_if(stem.rbegin(), stem.rend(), [](char c) { return c < '0' || c > '9'; }).base();
  // Eighteen digits stay below 10^18, which fits in 64 bits, so the conversion cannot overflow.
  if (digits == stem.end() || stem.end() - digits > 18) return std::nullopt;
  std::uint64_t n = 0;
  std::from_chars(&*digits, stem.data() + stem.size(), n);
  return n;
}

// The extension is compared in lower case, so "A.PNG" counts too.
bool is_png(const fs::path& file) {
  std::string ext = name_of(file.extension());
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".png";
}

// Works in two passes. The first collects the names into a map, which puts them in number order
// whatever order the directory lists them in; the second reads each file's header. A wrong size or
// missing alpha in a late frame is therefore reported before any encoding starts.
std::expected<std::unique_ptr<FrameSource>, std::string> open_folder(const fs::path& folder,
                                                                     double fps) {
  std::map<std::uint64_t, fs::path> numbered;
  std::error_code ec;
  // increment(ec) reports a failure through ec instead of throwing; the loop then ends and the
  // check after it tells an error from a normal end.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file() || !is_png(it->path())) continue;
    const std::string name = name_of(it->path().filename());
    const auto n = frame_number(name_of(it->path().stem()));
    if (!n) return std::unexpected(name + " has no frame number at the end of its name");
    // "walk_1.png" and "walk_01.png" both give 1. emplace leaves the earlier entry in place, so
    // the message can name both files.
    if (const auto [at, added] = numbered.emplace(*n, it->path()); !added) {
      return std::unexpected("two frames are numbered " + std::to_string(*n) + ": " +
                             name_of(at->second.filename()) + " and " + name);
    }
  }
  if (ec) return std::unexpected("cannot read the folder " + name_of(folder) + ": " + ec.message());
  if (numbered.empty()) return std::unexpected("no PNG frames in " + name_of(folder));

  std::vector<fs::path> files;
  std::optional<PngHeader> first;
  std::string first_name;
  for (const auto& [n, file] : numbered) {
    const std::string name = name_of(file.filename());
    // Numbering may start anywhere but must then rise by one: with a first number of 5 and three
    // files accepted, the next must be 8.
    if (!files.empty() && n != numbered.begin()->first + files.size()) {
      return std::unexpected("a gap in the numbering: " + name_of(files.back().filename()) +
                             " is followed by " + name);
    }
    auto bytes = platform::read_file(file);
    if (!bytes) return std::unexpected("cannot read " + name + ": " + bytes.error());
    auto ctx = open_png(*bytes, name);
    if (!ctx) return std::unexpected(ctx.error());
    auto header = png_header(ctx->get(), name);
    if (!header) return std::unexpected(header.error());
    if (!header->alpha) {
      return std::unexpected(name +
                             " has no alpha channel: export the frames as RGBA PNGs "
                             "(straight alpha, transparent background)");
    }
    if (header->width > max_source_side || header->height > max_source_side) {
      return std::unexpected(name + " is larger than " +
                             size_text(max_source_side, max_source_side));
    }
    // The first frame sets the size that the later ones must match.
    if (!first) {
      first = *header;
      first_name = name;
    } else if (header->width != first->width || header->height != first->height) {
      std::string why = "frames of different sizes: ";
      why.append(name).append(" is ").append(size_text(header->width, header->height));
      why.append(", ").append(first_name).append(" is ");
      why.append(size_text(first->width, first->height));
      return std::unexpected(why);
    }
    files.push_back(file);
  }
  // The time base is the rate turned over: 24 gives 1/24, and 23.976 becomes 2997/125 and so a
  // base of 125/2997.
  const AVRational rate = av_d2q(fps, 1000000);
  return std::make_unique<FolderSource>(std::move(files), TimeBase{rate.den, rate.num});
}

// ---- a video with alpha ----

class VideoSource final : public FrameSource {
 public:
  // The frame and packet allocations may fail here; next() checks them, as a constructor has no
  // error to return.
  VideoSource(av::Input input, av::Codec codec, int stream, std::string name)
      : input_(std::move(input)),
        codec_(std::move(codec)),
        stream_(stream),
        name_(std::move(name)),
        frame_(av_frame_alloc()),
        packet_(av_packet_alloc()) {}

  // The stream's own base, so timestamps need no rescaling on the way out.
  TimeBase time_base() const override {
    const AVRational tb = input_->streams[stream_]->time_base;
    return {tb.num, tb.den};
  }

  // The first call decodes two frames, later ones a single frame while any are left. Starts of 0,
  // 40 and 100 give durations of 40 and 60, which keeps a variable frame rate intact. The last
  // frame has no successor and keeps the duration that convert() gave it.
  std::expected<std::optional<SourceFrame>, std::string> next() override {
    if (!frame_ || !packet_) return std::unexpected("out of memory");
    // One frame ahead, so that every frame's duration is known.
    if (!held_ && !done_) {
      auto got = decode_one();
      if (!got) return std::unexpected(got.error());
      done_ = !*got;
      held_ = std::move(*got);
    }
    // Reached after the last held frame was handed out, and at once for a stream without frames;
    // further calls end here again.
    if (!held_) return std::optional<SourceFrame>{};
    std::optional<SourceFrame> after;
    if (!done_) {
      auto got = decode_one();
      if (!got) return std::unexpected(got.error());
      done_ = !*got;
      after = std::move(*got);
    }
    SourceFrame out = std::move(*held_);
    held_ = std::move(after);
    if (held_) out.duration = std::max<std::int64_t>(held_->pts - out.pts, 1);
    return std::optional<SourceFrame>(std::move(out));
  }

 private:
  // The next decoded frame as RGBA, or nothing at the end.
  std::expected<std::optional<SourceFrame>, std::string> decode_one() {
    // Frames are drained before new packets are read, since a decoder may hold several back. At
    // the end of the file a null packet makes it release the rest.
    for (;;) {
      const int got = avcodec_receive_frame(codec_.get(), frame_.get());
      if (got == 0) return convert();
      if (got == AVERROR_EOF) return std::optional<SourceFrame>{};
      if (got != AVERROR(EAGAIN))
        return std::unexpected("cannot decode " + name_ + ": " + av::text(got));
      // After the flush there are no packets left to offer, so a decoder that asks for more is
      // taken as finished.
      if (flushed_) return std::optional<SourceFrame>{};
      const int read = av_read_frame(input_.get(), packet_.get());
      if (read == AVERROR_EOF) {
        flushed_ = true;
        avcodec_send_packet(codec_.get(), nullptr);
        continue;
      }
      if (read < 0) return std::unexpected("cannot read " + name_ + ": " + av::text(read));
      if (packet_->stream_index == stream_) {
        const int sent = avcodec_send_packet(codec_.get(), packet_.get());
        if (sent < 0 && sent != AVERROR(EAGAIN))
          return std::unexpected("cannot decode " + name_ + ": " + av::text(sent));
      }
      av_packet_unref(packet_.get());
    }
  }

  // Checks the frame in frame_, converts it to RGBA and gives it a time. The decoded frame is
  // released on each way out, and the result owns its own pixels.
  std::expected<std::optional<SourceFrame>, std::string> convert() {
    AVFrame* f = frame_.get();
    const auto format = static_cast<AVPixelFormat>(f->format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    // Checked on the decoded picture, because its actual format depends on the decoder that was
    // chosen.
    if (desc == nullptr || (desc->flags & AV_PIX_FMT_FLAG_ALPHA) == 0) {
      av_frame_unref(f);
      return std::unexpected(
          name_ + " has no alpha channel (its pictures are " +
          (desc == nullptr ? std::string("of an unknown kind") : std::string(desc->name)) +
          "): export it with alpha, as WebM with VP9 and alpha (yuva420p), MOV with ProRes "
          "4444 and alpha, or MOV with QuickTime Animation in RGBA, or as RGBA PNG frames");
    }
    const auto w = static_cast<std::uint32_t>(f->width);
    const auto h = static_cast<std::uint32_t>(f->height);
    // Comes before the RGBA buffer is allocated, whose size follows from these two values.
    if (w == 0 || h == 0 || w > max_source_side || h > max_source_side) {
      av_frame_unref(f);
      return std::unexpected(name_ + " has pictures of " + size_text(w, h));
    }
    if (width_ == 0) {
      width_ = w;
      height_ = h;
    } else if (w != width_ || h != height_) {
      av_frame_unref(f);
      return std::unexpected("frames of different sizes: " + name_ + " changes from " +
                             size_text(width_, height_) + " to " + size_text(w, h));
    }
    // sws_getCachedContext either reuses the context it is given or frees it and makes another.
    // Hence release() gives up ownership first and reset() takes the result; keeping the old
    // pointer would free it twice. Input and output sizes are equal, so only the pixel format
    // changes.
    scale_.reset(sws_getCachedContext(scale_.release(), f->width, f->height, format, f->width,
                                      f->height, AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr,
                                      nullptr));
    if (!scale_) {
      av_frame_unref(f);
      return std::unexpected("cannot convert the pictures of " + name_ + " (" + desc->name + ")");
    }
    // RGB pictures need no matrix. YUV without a stated one is read as BT.470BG, the same
    // coefficients as BT.601, and as limited range unless marked full; the output is full range.
    // The last three arguments leave brightness, contrast and saturation unchanged, 1 << 16 being
    // 1.0 in fixed point.
    if ((desc->flags & AV_PIX_FMT_FLAG_RGB) == 0) {
      const int space = f->colorspace == AVCOL_SPC_UNSPECIFIED ? AVCOL_SPC_BT470BG : f->colorspace;
      const int* coefficients = sws_getCoefficients(space);
      sws_setColorspaceDetails(scale_.get(), coefficients,
                               f->color_range == AVCOL_RANGE_JPEG ? 1 : 0, coefficients, 1, 0,
                               1 << 16, 1 << 16);
    }
    SourceFrame out{{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)}, 0, 0};
    std::uint8_t* planes[4] = {out.image.pixels.data(), nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(w * 4), 0, 0, 0};
    sws_scale(scale_.get(), f->data, f->linesize, 0, f->height, planes, strides);

    // The decoder's best estimate comes first, then the frame's own pts, then a step past the
    // previous frame.
    const std::int64_t ts =
        f->best_effort_timestamp == AV_NOPTS_VALUE ? f->pts : f->best_effort_timestamp;
    const std::int64_t at = ts == AV_NOPTS_VALUE ? last_pts_ + 1 : ts;
    if (!first_pts_) first_pts_ = at;
    // Times are shifted to start at 0 and forced to rise strictly, so the differences taken in
    // next() are positive. Raw stamps of 1000, 1040 and 1040 become 0, 40 and 41.
    out.pts = std::max(at - *first_pts_, last_pts_ + 1);
    last_pts_ = out.pts;
    // next() replaces this for each frame that has a successor.
    out.duration = f->pkt_duration > 0 ? f->pkt_duration : default_duration();
    av_frame_unref(f);
    return std::optional<SourceFrame>(std::move(out));
  }

  // One frame at the stream's average rate, in its time base.
  std::int64_t default_duration() const {
    // At 25 frames per second in a base of 1/1000 this gives 40. Without a usable rate it assumes
    // 24, and it never returns less than 1, even where the base is coarser than a frame.
    const AVStream* s = input_->streams[stream_];
    AVRational rate = s->avg_frame_rate.num > 0 ? s->avg_frame_rate : s->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = {24, 1};
    return std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(rate), s->time_base));
  }

  av::Input input_;
  av::Codec codec_;
  int stream_;
  std::string name_;
  av::Frame frame_;
  av::Packet packet_;
  av::Scale scale_;
  // Decoded but not yet handed out; empty before the first call and after the last frame.
  std::optional<SourceFrame> held_;
  // The first frame's raw timestamp, subtracted from the later ones; an optional, because 0 is a
  // valid stamp.
  std::optional<std::int64_t> first_pts_;
  // Start of the latest converted frame; -1 lets the first one land on 0.
  std::int64_t last_pts_ = -1;
  // 0 until the first picture has fixed the size.
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  // Set once the file is read to its end and the decoder has been told to drain.
  bool flushed_ = false;
  // Set once decode_one() has returned nothing; held_ may still contain the last frame then.
  bool done_ = false;
};

// Opens the file, picks its video stream and prepares a decoder, without decoding yet; missing
// alpha or an unusable picture size therefore shows up only in next().
std::expected<std::unique_ptr<FrameSource>, std::string> open_video(const fs::path& path) {
  const std::string name = name_of(path);
  auto opened = av::open_input(path.c_str());
  if (!opened) return std::unexpected("cannot read " + name + ": " + opened.error());
  av::Input input = std::move(*opened);
  const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (stream < 0) return std::unexpected(name + " has no video");
  const AVCodecParameters* par = input->streams[stream]->codecpar;
  // FFmpeg's own VP8 and VP9 decoders drop the alpha that WebM carries
  // beside each frame; libvpx's read it.
  const AVCodec* decoder = nullptr;
  // The lookup by name gives null when this FFmpeg lacks the library; the default decoder then
  // takes over, and pictures it delivers without alpha are refused in convert().
  if (par->codec_id == AV_CODEC_ID_VP9) decoder = avcodec_find_decoder_by_name("libvpx-vp9");
  if (par->codec_id == AV_CODEC_ID_VP8) decoder = avcodec_find_decoder_by_name("libvpx");
  if (decoder == nullptr) decoder = avcodec_find_decoder(par->codec_id);
  if (decoder == nullptr)
    return std::unexpected(name + ": no decoder for " + avcodec_get_name(par->codec_id));
  av::Codec codec(avcodec_alloc_context3(decoder));
  if (!codec) return std::unexpected("out of memory");
  if (const int err = avcodec_parameters_to_context(codec.get(), par); err < 0)
    return std::unexpected("cannot decode " + name + ": " + av::text(err));
  // Tells the decoder the unit of the packets' timestamps.
  codec->pkt_timebase = input->streams[stream]->time_base;
  if (const int err = avcodec_open2(codec.get(), decoder, nullptr); err < 0)
    return std::unexpected("cannot decode " + name + ": " + av::text(err));
  // Lets the demuxer drop other streams, such as sound, early; decode_one() still checks each
  // packet's stream.
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    if (static_cast<int>(i) != stream) input->streams[i]->discard = AVDISCARD_ALL;
  }
  return std::make_unique<VideoSource>(std::move(input), std::move(codec), stream, name);
}

}  // namespace

// A path that cannot be examined counts as no directory and, without fps, goes on to open_video,
// which reports why it cannot be read. A folder without a given rate plays at 24 frames per
// second.
std::expected<std::unique_ptr<FrameSource>, std::string> open_source(const fs::path& path,
                                                                     std::optional<double> fps) {
  av::quiet();
  std::error_code ec;
  if (fs::is_directory(path, ec)) return open_folder(path, fps.value_or(24.0));
  if (fps) {
    return std::unexpected("--fps is for a folder of frames: " + name_of(path) +
                           " keeps its own frame times");
  }
  return open_video(path);
}

}  // namespace encode
