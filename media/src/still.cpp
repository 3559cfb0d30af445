#include "media/still.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include <spng.h>

#include "platform/files.hpp"
#include "resample.hpp"

namespace media {
namespace {

constexpr std::uint32_t max_side = 16384;
// Larger decoded images (16 M pixels, 64 MiB as RGBA) are refused; the
// decoder itself would accept up to 2^31 - 1 pixels a side.
constexpr std::size_t max_decoded_bytes = std::size_t{1} << 26;

struct CtxFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxFree>;

MediaError decoder_error(int err) {
  return {MediaError::Kind::Decode, spng_strerror(err)};
}

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// The decoder refuses a zero side in IHDR with its own words; name it as the player does.
bool zero_sided(std::span<const std::uint8_t> png) {
  return png.size() >= 24 && std::memcmp(png.data() + 12, "IHDR", 4) == 0 &&
         (be32(png.data() + 16) == 0 || be32(png.data() + 20) == 0);
}

std::uint8_t colour_byte(float c, float alpha) {
  const float v = std::max(std::min(std::max(c, 0.0F), alpha) + 0.5F, 0.0F);
  return static_cast<std::uint8_t>(std::min(v, 255.0F));
}

// Resizes an image fed one RGBA row at a time, top to bottom, holding only
// the output rows those source rows still add to, each with its vertical
// taps. Each output row sums its source rows in the order the vertical
// filter lists them (ascending), as a pass over a whole float image would,
// then its pixels horizontally. The filters are worked out as rows come, so
// a file that claims a huge image and ends early costs little.
class RowResampler {
 public:
  RowResampler(std::uint32_t w, std::uint32_t h, std::uint32_t width, std::uint32_t height)
      : w_(w),
        h_(h),
        frame_{std::vector<std::uint8_t>(std::size_t{width} * height * 4), width, height} {}

  void add_row(std::span<const std::uint8_t> rgba) {
    const std::size_t n = std::size_t{w_} * 4;
    source_.resize(n);
    for (std::size_t i = 0; i < w_; ++i) {
      const float alpha = rgba[i * 4 + 3];
      const float a = alpha / 255.0F;
      source_[i * 4 + 0] = static_cast<float>(rgba[i * 4 + 0]) * a;
      source_[i * 4 + 1] = static_cast<float>(rgba[i * 4 + 1]) * a;
      source_[i * 4 + 2] = static_cast<float>(rgba[i * 4 + 2]) * a;
      source_[i * 4 + 3] = alpha;
    }
    // Output rows whose first source row this is join the rows in flight.
    while (next_ < frame_.height) {
      if (upcoming_.empty()) filter_taps(h_, frame_.height, 0, next_, upcoming_);
      if (upcoming_.front().index > row_) break;
      Open row;
      if (!spare_.empty()) {
        row = std::move(spare_.back());
        spare_.pop_back();
      }
      row.sums.assign(n, 0.0F);
      std::swap(row.taps, upcoming_);
      upcoming_.clear();
      open_.push_back(std::move(row));
      ++next_;
    }
    // The taps of a row are a run of source rows without gaps.
    for (Open& row : open_) {
      const std::uint32_t k = row_ - row.taps.front().index;
      if (k >= row.taps.size()) continue;
      const float wt = row.taps[k].weight;
      if (wt == 0.0F) continue;
      float* out = row.sums.data();
      for (std::size_t i = 0; i < n; ++i)
        out[i] += source_[i] * wt;
    }
    // Rows whose last source row this is are complete.
    while (!open_.empty() && open_.front().taps.back().index <= row_) {
      emit(done_, open_.front().sums);
      spare_.push_back(std::move(open_.front()));
      open_.pop_front();
      ++done_;
    }
    ++row_;
  }

  FrameBuffer take() { return std::move(frame_); }

 private:
  struct Open {
    std::vector<float> sums;
    std::vector<FilterTap> taps;
  };

  void emit(std::size_t y, const std::vector<float>& row) {
    if (hf_.taps == 0) hf_ = make_filter(w_, frame_.width, 0);
    std::uint8_t* out = &frame_.pixels[y * frame_.width * 4];
    for (std::uint32_t x = 0; x < frame_.width; ++x) {
      float sum[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < hf_.taps; ++k) {
        const float wt = hf_.weights[x * hf_.taps + k];
        const float* px = &row[std::size_t{hf_.indices[x * hf_.taps + k]} * 4];
        for (int c = 0; c < 4; ++c)
          sum[c] += px[c] * wt;
      }
      const float alpha = std::clamp(sum[3], 0.0F, 255.0F);
      out[x * 4 + 0] = colour_byte(sum[2], alpha);
      out[x * 4 + 1] = colour_byte(sum[1], alpha);
      out[x * 4 + 2] = colour_byte(sum[0], alpha);
      out[x * 4 + 3] = static_cast<std::uint8_t>(std::min(std::max(alpha + 0.5F, 0.0F), 255.0F));
    }
  }

  std::uint32_t w_;
  std::uint32_t h_;
  ResampleFilter hf_;  // made at the first output row
  FrameBuffer frame_;
  std::vector<float> source_;        // the latest source row, premultiplied
  std::deque<Open> open_;            // output rows done_ .. next_ - 1
  std::vector<Open> spare_;          // finished rows, for their storage
  std::vector<FilterTap> upcoming_;  // the taps of output row next_, once worked out
  std::size_t done_ = 0;             // output rows emitted
  std::uint32_t next_ = 0;           // output rows opened
  std::uint32_t row_ = 0;            // source rows seen
};

}  // namespace

std::expected<FrameBuffer, MediaError> decode_still(const std::filesystem::path& path,
                                                    std::uint32_t width, std::uint32_t height) {
  if (width < 1 || width > max_side || height < 1 || height > max_side) {
    return std::unexpected(
        unsupported("cannot draw at " + std::to_string(width) + "x" + std::to_string(height)));
  }
  const auto bytes = platform::read_file(path);
  if (!bytes) return std::unexpected(MediaError{MediaError::Kind::Io, bytes.error()});
  return decode_still_bytes(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), width,
      height);
}

std::expected<FrameBuffer, MediaError> decode_still_bytes(std::span<const std::uint8_t> png,
                                                          std::uint32_t width,
                                                          std::uint32_t height) {
  if (width < 1 || width > max_side || height < 1 || height > max_side) {
    return std::unexpected(
        unsupported("cannot draw at " + std::to_string(width) + "x" + std::to_string(height)));
  }
  const Ctx ctx(spng_ctx_new(0));
  if (!ctx) return std::unexpected(MediaError{MediaError::Kind::Decode, "out of memory"});
  // Bound what ancillary chunks may make the decoder hold.
  spng_set_chunk_limits(ctx.get(), std::size_t{1} << 24, std::size_t{1} << 26);
  if (const int err = spng_set_png_buffer(ctx.get(), png.data(), png.size()); err != 0) {
    return std::unexpected(decoder_error(err));
  }
  spng_ihdr ihdr{};
  if (const int err = spng_get_ihdr(ctx.get(), &ihdr); err != 0) {
    if ((err == SPNG_EWIDTH || err == SPNG_EHEIGHT) && zero_sided(png)) {
      return std::unexpected(unsupported("the PNG is empty"));
    }
    return std::unexpected(decoder_error(err));
  }
  // Every colour type is decoded to 8-bit RGBA: grey fans out to R = G = B,
  // palettes are expanded, a tRNS chunk makes its key colour (or its palette
  // entries) transparent whatever the colour type, and 16-bit samples keep
  // their high byte.
  constexpr int flags = SPNG_DECODE_TRNS;
  std::size_t size = 0;
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0 || size > max_decoded_bytes) {
    return std::unexpected(unsupported("the PNG is too large"));
  }
  const std::size_t w = ihdr.width;
  const std::size_t h = ihdr.height;
  if (w == 0 || h == 0) return std::unexpected(unsupported("the PNG is empty"));

  RowResampler resampler(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), width,
                         height);
  if (ihdr.interlace_method != SPNG_INTERLACE_NONE) {
    // Interlaced rows only come out whole once the last pass is read.
    std::vector<std::uint8_t> rgba(size);
    if (const int err =
            spng_decode_image(ctx.get(), rgba.data(), rgba.size(), SPNG_FMT_RGBA8, flags);
        err != 0) {
      return std::unexpected(decoder_error(err));
    }
    for (std::size_t y = 0; y < h; ++y)
      resampler.add_row(std::span(rgba).subspan(y * w * 4, w * 4));
    return resampler.take();
  }
  if (const int err =
          spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_RGBA8, flags | SPNG_DECODE_PROGRESSIVE);
      err != 0) {
    return std::unexpected(decoder_error(err));
  }
  std::vector<std::uint8_t> row(w * 4);
  for (std::size_t y = 0; y < h; ++y) {
    const int err = spng_decode_row(ctx.get(), row.data(), row.size());
    // The last row reports the end of the image.
    const bool last_row = err == SPNG_EOI && y + 1 == h;
    if (err != 0 && !last_row) return std::unexpected(decoder_error(err));
    resampler.add_row(row);
  }
  return resampler.take();
}

std::expected<std::vector<std::uint8_t>, MediaError> encode_png_straight(const FrameBuffer& frame) {
  const std::size_t n = std::size_t{frame.width} * frame.height;
  if (frame.width == 0 || frame.height == 0 || frame.pixels.size() != n * 4) {
    return std::unexpected(unsupported("the frame has no pixels"));
  }
  std::vector<std::uint8_t> rgba(n * 4);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = &frame.pixels[i * 4];
    const unsigned a = p[3];
    for (int c = 0; c < 3; ++c) {
      const unsigned v = a == 0 ? 0 : std::min(255U, (p[2 - c] * 255U + a / 2) / a);
      rgba[i * 4 + c] = static_cast<std::uint8_t>(v);
    }
    rgba[i * 4 + 3] = static_cast<std::uint8_t>(a);
  }
  const Ctx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return std::unexpected(MediaError{MediaError::Kind::Decode, "out of memory"});
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = frame.width;
  ihdr.height = frame.height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(ctx.get(), &ihdr);
  if (const int err = spng_encode_image(ctx.get(), rgba.data(), rgba.size(), SPNG_FMT_PNG,
                                        SPNG_ENCODE_FINALIZE);
      err != 0) {
    return std::unexpected(decoder_error(err));
  }
  std::size_t len = 0;
  int err = 0;
  void* buf = spng_get_png_buffer(ctx.get(), &len, &err);
  if (buf == nullptr) return std::unexpected(decoder_error(err));
  const auto* begin = static_cast<const std::uint8_t*>(buf);
  std::vector<std::uint8_t> out(begin, begin + len);
  std::free(buf);  // NOLINT(cppcoreguidelines-no-malloc): the encoder's buffer
  return out;
}

}  // namespace media
